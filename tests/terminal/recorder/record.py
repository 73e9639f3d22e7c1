#!/usr/bin/env python3
"""Records what real programs write to a 120x32 pty with TERM=xterm-256color.

Each recording runs one command in a fresh pty (its own session and process group), sends
keys on a schedule, waits for the output to go quiet, ends the program's process group and
writes every byte the program wrote to <name>.out. Nothing answers the program's queries,
as with a terminal that ignores them.

Usage: record.py OUTPUT_DIR [NAME...]   (all recordings when no name is given)
"""
import fcntl
import os
import pty
import select
import signal
import shutil
import struct
import subprocess
import sys
import termios
import time

COLS, ROWS = 120, 32

SAMPLE_C = r'''/* A small program for the editor recordings. */
#include <stdio.h>
#include <string.h>

struct board { const char *name; int cores; unsigned long mem_kb; };

static const struct board boards[] = {
    {"alpha", 4, 2048000}, {"beta", 8, 4096000}, {"gamma", 2, 1024000},
};

static int find(const char *name)
{
    for (unsigned i = 0; i < sizeof boards / sizeof boards[0]; ++i)
        if (strcmp(boards[i].name, name) == 0)
            return (int)i;
    return -1;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        int k = find(argv[i]);
        if (k < 0) { fprintf(stderr, "unknown board %s\n", argv[i]); continue; }
        printf("%-8s %2d cores %8lu kB\n", boards[k].name, boards[k].cores, boards[k].mem_kb);
    }
    return 0;
}
'''

TEXT_UNICODE = (
    "中文字符测试：终端显示宽字符。\n"
    "日本語のテキスト、ひらがな・カタカナ。\n"
    "한국어 텍스트 표시 시험.\n"
    "Combining: e\u0301 a\u0300 o\u0308 n\u0303 | Zalgo: Z\u0351\u0352a\u0353l\u0354g\u0355o\n"
    "ZWJ: \U0001F468\u200D\U0001F469\u200D\U0001F467 flag: \U0001F1E9\U0001F1EA smile: \U0001F600\n"
    "Mixed: abc中def文ghi字jkl\n"
)


def make_workdir():
    # A fixed folder, so that paths in the recordings do not change between runs.
    d = "/tmp/korvanex-rec"
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    home = os.path.join(d, "home")
    os.makedirs(home)
    files = os.path.join(d, "files")
    os.makedirs(os.path.join(files, "src", "drivers"))
    os.makedirs(os.path.join(files, "build"))
    for name in ["README.md", "Makefile", "notes.txt", "image.png", "archive.tar.gz", "data.json"]:
        with open(os.path.join(files, name), "w") as f:
            f.write("x" * (len(name) * 37))
    with open(os.path.join(files, "run.sh"), "w") as f:
        f.write("#!/bin/sh\necho run\n")
    os.chmod(os.path.join(files, "run.sh"), 0o755)
    os.symlink("README.md", os.path.join(files, "LINK"))
    with open(os.path.join(files, "src", "main.c"), "w") as f:
        f.write(SAMPLE_C)
    with open(os.path.join(files, "unicode.txt"), "w", encoding="utf-8") as f:
        f.write(TEXT_UNICODE)
    # Long lines that wrap at 120 columns, for the pager.
    with open(os.path.join(files, "log.txt"), "w") as f:
        for i in range(300):
            f.write("%04d kernel: [%8.3f] usb 1-1.%d: new device found, idVendor=%04x, idProduct=%04x%s\n"
                    % (i, i * 0.137, i % 4, 0x1d6b + i, 0x0002 + i, ", " + "w" * (i % 90) if i % 5 == 0 else ""))
    # A repository with branches and merges for git log --graph.
    repo = os.path.join(d, "repo")
    os.makedirs(repo)
    env = dict(os.environ, GIT_AUTHOR_NAME="Dev", GIT_AUTHOR_EMAIL="dev@example.invalid",
               GIT_COMMITTER_NAME="Dev", GIT_COMMITTER_EMAIL="dev@example.invalid",
               GIT_AUTHOR_DATE="2024-01-01T12:00:00", GIT_COMMITTER_DATE="2024-01-01T12:00:00",
               HOME=home)
    def git(*a):
        subprocess.run(["git", *a], cwd=repo, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    git("init", "-q", "-b", "main")
    for i in range(4):
        with open(os.path.join(repo, "f%d" % i), "w") as f:
            f.write(str(i))
        git("add", ".")
        git("commit", "-q", "-m", "Add file %d" % i)
    for br in ["feature", "fix"]:
        git("checkout", "-q", "-b", br, "main~1")
        for i in range(2):
            with open(os.path.join(repo, "%s%d" % (br, i)), "w") as f:
                f.write(br)
            git("add", ".")
            git("commit", "-q", "-m", "%s: step %d" % (br, i))
        git("checkout", "-q", "main")
        git("merge", "-q", "--no-ff", "-m", "Merge %s" % br, br)
    return d, home, files, repo


# name -> (command, [(seconds to wait, keys to send), ...], seconds of quiet before stopping)
def recordings(files, repo):
    sh = ["bash", "--noprofile", "--norc", "-i"]
    return {
        "bash_ls_color": (sh, [(0.5, "cd %s && ls --color=always -la && ls --color=always -R .\r" % files),
                               (0.5, "printf '%.0s=' {1..120}; echo; printf '%.0s-' {1..121}; echo\r"),
                               (1.0, "exit\r")], 1.0),
        "vim": (["vim", "-u", "NONE", "-N", "-c", "syntax on", "-c", "set number laststatus=2 ruler",
                 os.path.join(files, "src", "main.c")],
                [(1.5, "/find\r"), (0.5, "jjjwwx"), (0.5, "ointerrupted = 1;\x1b"), (0.5, ":split\r"),
                 (0.5, "\x17jG"), (1.0, "")], 1.0),
        "vim_exit": (sh, [(0.5, "cd %s && echo before vim\r" % files),
                          (0.5, "vim -u NONE -N src/main.c\r"), (1.5, "G"), (0.5, ":q!\r"),
                          (0.5, "echo after vim\r"), (0.5, "exit\r")], 1.0),
        "htop": (["htop", "-d", "10"], [(2.5, "")], 0.5),
        "top": (["top", "-d", "1"], [(2.5, "")], 0.5),
        "less": (["less", os.path.join(files, "log.txt")],
                 [(1.0, " "), (0.5, " "), (0.5, "b"), (0.5, "/usb 1-1.3\r"), (0.5, "n")], 1.0),
        "nano": (["nano", "--ignorercfiles", os.path.join(files, "notes.txt")],
                 [(1.0, "Typed in nano: \u00e9t\u00e9 \u4e2d\u6587\r"), (0.5, "second line"), (0.5, "\x0b")], 1.0),
        "mc": (["mc", "--nosubshell", files, "/usr/share/doc"], [(2.0, "\x1b[B\x1b[B"), (0.5, "\t"), (0.5, "")], 1.0),
        "dialog": (["dialog", "--backtitle", "Board setup", "--title", "Options", "--menu",
                    "Choose an option:", "15", "60", "5", "1", "Network", "2", "Storage", "3",
                    "Services", "4", "Firmware", "5", "Exit"], [(1.0, "\x1b[B\x1b[B")], 1.0),
        "dialog_c_locale": (["env", "LANG=C", "LC_ALL=C", "dialog", "--title", "Confirm", "--yesno",
                             "Apply the new settings and reboot the board?", "8", "50"], [(1.0, "\t")], 1.0),
        "tmux": (["tmux", "-f", "/dev/null", "-L", "korvanex-rec", "new-session",
                  "bash --noprofile --norc -i"],
                 [(1.0, "for i in $(seq 1 60); do echo tmux line $i; done\r"), (1.0, "\x02%"),
                  (0.5, "ls --color=always %s\r" % files), (1.0, "\x02o"),
                  (0.5, "seq 1 45\r"), (2.5, "")], 1.0),
        "git_log_graph": (sh, [(0.5, "cd %s && git log --graph --color --oneline --all --decorate | cat\r" % repo),
                               (0.5, "git log --graph --color --stat | head -40\r"), (0.5, "exit\r")], 1.0),
        "git_log_pager": (["git", "-C", repo, "log", "--graph", "--color", "-p"], [(1.0, " "), (0.5, "")], 1.0),
        "progress_bar": (sh, [(0.5, "for i in $(seq 0 5 100); do printf '\\r[%-20s] %3d%%' "
                                    "$(printf '#%.0s' $(seq 0 $((i/5)))) $i; sleep 0.02; done; echo; echo done\r"),
                              (1.5, "exit\r")], 1.0),
        "unicode_text": (sh, [(0.5, "cat %s/unicode.txt\r" % files),
                              (0.5, "printf 'tab\\tstops\\tx\\n'; printf '%s\\n' '\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587"
                                    "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587"
                                    "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587"
                                    "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587"
                                    "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587x'\r"),
                              (0.5, "exit\r")], 1.0),
    }


def record(command, steps, quiet, env, cwd):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        try:
            os.execvpe(command[0], command, env)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    out = bytearray()

    def pump(seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return True
            r, _, _ = select.select([fd], [], [], left)
            if r:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                out.extend(data)

    alive = True
    for wait, keys in steps:
        if alive:
            alive = pump(wait)
        if alive and keys:
            os.write(fd, keys.encode("utf-8"))
    if alive:
        pump(quiet)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    os.close(fd)
    return bytes(out)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    outdir = sys.argv[1]
    wanted = sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    work, home, files, repo = make_workdir()
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "HOME": home,
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "PS1": "$ ",
        "GIT_PAGER": "less",
        "LESS": "FRX",
        "COLUMNS": str(COLS),
        "LINES": str(ROWS),
        "SHELL": "/bin/bash",
    }
    try:
        for name, (cmd, steps, quiet) in recordings(files, repo).items():
            if wanted and name not in wanted:
                continue
            data = record(cmd, steps, quiet, env, files)
            with open(os.path.join(outdir, name + ".out"), "wb") as f:
                f.write(data)
            print("%-16s %7d bytes" % (name, len(data)))
            assert os.path.isdir(files), "work folder vanished after " + name
    finally:
        subprocess.run(["tmux", "-L", "korvanex-rec", "kill-server"], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
