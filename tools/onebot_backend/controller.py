#!/usr/bin/python3
"""Starts and stops scripted backends on request, for tests that cannot start
Linux programs themselves (a Windows test under wine, a 32-bit test under
qemu). Listens on 127.0.0.1 and writes "<port> <pid>" to the file named on
the command line; one JSON request per connection and line:

  {"cmd": "start", "args": [...], "script": {...}}  -> {"id": 1, "first": "PORT 40001", "port": 40001}
      ("program": "milky" starts tools/milky_backend/backend.mjs instead,
       "program": "update" tools/update_service/service.py, "program":
       "py_peer" or "node_peer" a WebSocket peer of tools/ws_peers, which
       records nothing; "error" tells when the program cannot be started)
  {"cmd": "stop", "id": 1}                          -> {}
  {"cmd": "record", "id": 1}                        -> {"lines": ["{...}", ...]}
  {"cmd": "output", "id": 1}                        -> {"output": "..."}
  {"cmd": "wait", "id": 1, "ms": 5000}              -> {"code": 0, "output": "..."}
      (code null when it still runs after ms)

It ends by itself after ten minutes without a request, and on SIGTERM; it
stops every program it started either way. fixture.sh starts it as the
leader of a process group of its own, so that stopping the group also ends
programs it could not stop itself.
"""
import asyncio
import json
import os
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
IDLE_LIMIT = 600


class Instance:
    def __init__(self, proc, workdir):
        self.proc = proc
        self.workdir = workdir
        self.output = ""
        self.reader = None


instances = {}
state = {"next": 1, "last": time.monotonic()}


async def pump(inst):
    while True:
        line = await inst.proc.stdout.readline()
        if not line:
            return
        inst.output += line.decode("utf-8", "replace")


async def start(req):
    program = req.get("program")
    node = shutil.which("node")
    env = None
    if program == "update":
        args = [sys.executable, os.path.join(ROOT, "tools", "update_service", "service.py")]
    elif program in ("milky", "node_peer"):
        if not node:
            return {"error": "node: interpreter not installed"}
        script = ("tools/milky_backend/backend.mjs" if program == "milky" else "tools/ws_peers/node_peer.cjs")
        args = [node, os.path.join(ROOT, *script.split("/"))]
        env = dict(os.environ, NODE_PATH=os.path.join(ROOT, ".deps", "node_modules"))
    elif program == "py_peer":
        args = [sys.executable, os.path.join(ROOT, "tools", "ws_peers", "py_peer.py")]
    else:
        args = [sys.executable, os.path.join(HERE, "backend.py")]
    workdir = tempfile.mkdtemp(prefix="hxbackend-")
    args += [str(a) for a in req.get("args", [])]
    if program not in ("py_peer", "node_peer"):
        args += ["--record", os.path.join(workdir, "record.jsonl")]
    if req.get("script") is not None:
        path = os.path.join(workdir, "script.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(req["script"], f, ensure_ascii=False)
        args += ["--script", path]
    proc = await asyncio.create_subprocess_exec(*args, env=env, stdin=asyncio.subprocess.DEVNULL,
                                                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT)
    inst = Instance(proc, workdir)
    ident = state["next"]
    state["next"] += 1
    instances[ident] = inst
    first = ""
    try:
        first = (await asyncio.wait_for(proc.stdout.readline(), 15)).decode().strip()
    except asyncio.TimeoutError:
        pass
    inst.output = first + "\n"
    inst.reader = asyncio.ensure_future(pump(inst))
    port = int(first.split()[1]) if first.startswith("PORT ") else 0
    return {"id": ident, "first": first, "port": port}


async def stop(req):
    inst = instances.pop(req.get("id"), None)
    if inst:
        if inst.proc.returncode is None:
            inst.proc.kill()
            await inst.proc.wait()
        shutil.rmtree(inst.workdir, ignore_errors=True)
    return {}


async def wait(req):
    inst = instances.get(req.get("id"))
    if not inst:
        return {"code": None, "output": ""}
    try:
        code = await asyncio.wait_for(inst.proc.wait(), req.get("ms", 5000) / 1000)
        await asyncio.wait_for(asyncio.shield(inst.reader), 5)  # its last lines
    except asyncio.TimeoutError:
        code = None
    return {"code": code, "output": inst.output}


def record(req):
    inst = instances.get(req.get("id"))
    path = os.path.join(inst.workdir, "record.jsonl") if inst else ""
    lines = open(path, encoding="utf-8").read().splitlines() if path and os.path.exists(path) else []
    return {"lines": lines}


async def handle(reader, writer):
    state["last"] = time.monotonic()
    try:
        req = json.loads(await reader.readline())
        cmd = req.get("cmd")
        if cmd == "start":
            resp = await start(req)
        elif cmd == "stop":
            resp = await stop(req)
        elif cmd == "wait":
            resp = await wait(req)
        elif cmd == "record":
            resp = record(req)
        elif cmd == "output":
            inst = instances.get(req.get("id"))
            resp = {"output": inst.output if inst else ""}
        else:
            resp = {"error": "unknown command"}
    except Exception as e:  # the test sees the reason
        resp = {"error": str(e)}
    writer.write((json.dumps(resp, ensure_ascii=False) + "\n").encode())
    await writer.drain()
    writer.close()


async def main(port_file):
    # Requests carry whole scripts (an update package in base64 among them).
    server = await asyncio.start_server(handle, "127.0.0.1", 0, limit=1 << 26)
    port = server.sockets[0].getsockname()[1]
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d %d\n" % (port, os.getpid()))
    os.replace(tmp, port_file)
    ending = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, ending.set)
    while time.monotonic() - state["last"] < IDLE_LIMIT and not ending.is_set():
        try:
            await asyncio.wait_for(ending.wait(), 5)
        except asyncio.TimeoutError:
            pass
    for ident in list(instances):
        await stop({"id": ident})
    server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
