// Decoding pictures belongs to the window; without one there is nothing to
// start.
#include "ui/ui.h"

void hx_img_init() {}
void hx_img_shutdown() {}
