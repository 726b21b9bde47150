#!/usr/bin/env python3
"""Every vandrel-check and vandrel-judge example of the README, run as written.

    examples.py SOURCE_DIR PROGRAM_DIR

An example is a line of a code block (indented or fenced) that starts with
`vandrel-check` or `vandrel-judge`. Each runs in a folder of its own files
with the built programs first on PATH, the example host names swapped for
loopback fixtures (see HOSTS), and a private settings folder:

- vandrel-check examples run through bash (pipes and redirections as
  written, with pipefail) and must end with status 0;
- vandrel-judge examples are servers: --listen is swapped for a free
  loopback port (added when the example has none), the page must come back
  with its key phrase to curl, and SIGTERM must end it with status 0.

The folder holds what the examples name: proxies.txt (a list of loopback
proxies), judges.txt (both judges with their key phrases), judge.secret,
and vandrel.ini in the settings folder, whose File
is that proxies.txt. An example that needs more says so with a comment on
the line before its code block (it does not show on the rendered page):

    <!-- example: status 2 -->           the status it must end with
    <!-- example: skip REASON -->        not run here; REASON names what runs it

Lines of other programs (curl, sudo, parallel, ...) are never run.
"""

import os
import pathlib
import re
import secrets
import shlex
import signal
import subprocess
import sys
import tempfile

TIMEOUT = 120  # seconds an example may take before it counts as hung

# The judge of the examples with the key phrase they give it, by host name.
JUDGE_KEYS = {
    "judge.example.org": "Proxy judge",
    "your.server:8080": "Vandrel judge page",
}

# The user's own sites the examples fetch through the proxies (--target).
SITES = ["shop.example.com"]

faults = []


def examples(readme):
    """(line number, command, marks) of every example line."""
    found = []
    marks = {}
    in_fence = False
    fence_lang = ""
    pending = {}
    for number, line in enumerate(readme.splitlines(), 1):
        mark = re.match(r"\s*<!--\s*example:\s*(\w+)\s*(.*?)\s*-->\s*$", line)
        if mark:
            pending[mark.group(1)] = mark.group(2)
            continue
        fence = re.match(r"\s*```(\S*)", line)
        if fence:
            in_fence = not in_fence
            fence_lang = fence.group(1) if in_fence else ""
            marks = pending if in_fence else {}
            if in_fence:
                pending = {}
            continue
        code = in_fence and fence_lang in ("", "sh", "shell", "bash", "console")
        if not in_fence and line.startswith("    "):
            if not marks and pending:
                marks, pending = pending, {}
            code = True
        elif not in_fence and line.strip():
            marks = {}
        if not code:
            continue
        command = line.strip()
        if re.match(r"(vandrel-check|vandrel-judge)(\s|$)", command):
            found.append((number, command, dict(marks)))
    return found


class Fixtures:
    """The judges the examples' host names point at, and their files."""

    def __init__(self, programs, folder):
        self.programs = programs
        self.folder = folder
        self.judges = {}
        self.processes = []
        for host, key in JUDGE_KEYS.items():
            self.judges[host] = self.start_judge(["--listen", "127.0.0.1:0", "--key", key, "--quiet"])[1]

    def start_judge(self, arguments):
        process = subprocess.Popen([str(self.programs / "vandrel-judge"), *arguments], cwd=self.folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.processes.append(process)
        line = process.stderr.readline()
        match = re.search(r"listening on http://(\S+)/", line)
        if not match:
            raise RuntimeError(f"vandrel-judge {' '.join(arguments)} does not listen: {line}")
        return process, match.group(1)

    def swap_hosts(self, command):
        for host, address in self.judges.items():
            command = command.replace(host, address)
        # The user's own site of the --target examples: a judge on loopback
        # stands in, so that nothing leaves the machine.
        for host in SITES:
            command = command.replace(host, self.judges["your.server:8080"])
        return command

    def write_files(self, environment):
        # Two working proxies (the judges answer a proxy's request with their
        # page) and one that refuses.
        with socket_port() as refused:
            entries = [address.split(":") for address in self.judges.values()] + [["127.0.0.1", str(refused)]]
        (self.folder / "proxies.txt").write_bytes(b"".join(f"{h}\t{p}\r\n".encode() for h, p in entries))
        # Both judges, each with its key phrase, as --judges reads them.
        (self.folder / "judges.txt").write_text(
            "".join(f"http://{address}/\t{JUDGE_KEYS[host]}\n" for host, address in self.judges.items()))
        (self.folder / "judge.secret").write_text(secrets.token_urlsafe(32) + "\n")
        (self.folder / "judge.secret").chmod(0o600)
        settings = pathlib.Path(environment["XDG_CONFIG_HOME"]) / "vandrel.ini"
        judge = self.judges["judge.example.org"]
        settings.write_text(f"[Data]\nURL=http://{judge}/\nKey={JUDGE_KEYS['judge.example.org']}\nIP=\nHostName=\n"
                            f"File={self.folder / 'proxies.txt'}\nTest=0\nEachTest=0\nEndAll=1\nEachTime=0\n")

    def stop(self):
        for process in self.processes:
            process.terminate()
            process.wait(timeout=30)


class socket_port:
    """A loopback port nothing listens on while the block runs."""

    def __enter__(self):
        import socket
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        return self.socket.getsockname()[1]

    def __exit__(self, *exc):
        self.socket.close()


def run_check(number, command, marks, fixtures, environment):
    swapped = fixtures.swap_hosts(command)
    expected = int(marks.get("status", "0"))
    try:
        done = subprocess.run(["bash", "-o", "pipefail", "-c", swapped], cwd=fixtures.folder, env=environment,
                              capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        faults.append(f"README line {number}: `{command}` did not end in {TIMEOUT} s")
        return
    if done.returncode != expected:
        faults.append(f"README line {number}: `{command}` ended with {done.returncode}, not {expected}:\n"
                      f"  as run: {swapped}\n  {done.stderr.strip()}")


def run_judge(number, command, marks, fixtures):
    words = shlex.split(command, comments=True)[1:]
    key = "Vandrel judge page"
    arguments = []
    skip_next = False
    for i, word in enumerate(words):
        if skip_next:
            skip_next = False
            continue
        if word == "--listen":
            skip_next = True
            continue
        if word.startswith("--listen="):
            continue
        if word == "--key" and i + 1 < len(words):
            key = words[i + 1]
        arguments.append(word)
    arguments = [*arguments, "--listen", "127.0.0.1:0"]
    try:
        process, address = fixtures.start_judge(arguments)
    except RuntimeError as error:
        faults.append(f"README line {number}: `{command}`: {error}")
        return
    page = subprocess.run(["curl", "-sS", f"http://{address}/"], capture_output=True, text=True, timeout=TIMEOUT)
    if not page.stdout.startswith(key + "\n"):
        faults.append(f"README line {number}: `{command}` serves no page with its key phrase: {page.stdout[:200]}"
                      f"{page.stderr}")
    process.send_signal(signal.SIGTERM)
    status = process.wait(timeout=30)
    fixtures.processes.remove(process)
    if status != 0:
        faults.append(f"README line {number}: `{command}` ended with {status} on SIGTERM")


def main(source, programs):
    readme = (source / "README.md").read_text(encoding="utf-8")
    found = examples(readme)
    if not any(command.startswith("vandrel-check") for _, command, _ in found):
        faults.append("no vandrel-check example found in the README")
    with tempfile.TemporaryDirectory(prefix="vandrel-readme-") as temporary:
        root = pathlib.Path(temporary)
        folder = root / "work"
        config = root / "config"
        folder.mkdir()
        config.mkdir()
        environment = dict(os.environ)
        environment.update({"PATH": f"{programs}:{environment.get('PATH', '/usr/bin:/bin')}",
                            "XDG_CONFIG_HOME": str(config), "HOME": str(root)})
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy", "https_proxy", "all_proxy"):
            environment.pop(name, None)
        fixtures = Fixtures(programs, folder)
        try:
            ran = 0
            for number, command, marks in found:
                if "skip" in marks:
                    print(f"skipped README line {number}: {marks['skip']}")
                    continue
                fixtures.write_files(environment)
                if command.startswith("vandrel-check"):
                    run_check(number, command, marks, fixtures, environment)
                else:
                    run_judge(number, command, marks, fixtures)
                ran += 1
        finally:
            fixtures.stop()
    for fault in faults:
        print("FAIL:", fault)
    if faults:
        return 1
    print(f"PASS: {ran} README examples of vandrel-check and vandrel-judge ran as written")
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]).resolve()))
