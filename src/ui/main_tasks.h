// Work other threads hand to the main thread: the view model's operations
// run where the user interface runs them, whoever asks (the web console's
// request threads). The face's main loop runs the tasks.
#pragma once

#include <functional>

// Runs `task` on the main thread and waits for it. False, with the task
// dropped unrun, when no main loop takes tasks or none took it within
// `timeout_ms`; a task that has started is waited for to its end. The task
// may therefore refer to the caller's locals.
bool hx_ui_call_on_main(std::function<void()> task, int timeout_ms);
// The main loop: tells how to wake it when a task arrives (null: no loop
// takes tasks any more), and runs what is waiting.
// Queues `task` for the main thread without waiting for it; false when no
// main loop takes tasks.
bool hx_ui_post_to_main(std::function<void()> task);
void hx_ui_set_main_waker(void (*wake)());
void hx_ui_run_main_tasks();
