"""The usage of a Python script of the tree, read from its docstring: the first paragraph says
what it does, the second holds its forms ("   scripts/NAME [--option]   what it does"). The
scripts import it by path: sys.path gets this folder first."""

import os
import sys


def usage(doc):
    """The whole docstring, on standard output: for --help."""
    print(doc.strip("\n"))


def usage_error(doc, message):
    """The message and the script's forms on standard error, then exit 2."""
    forms = [line.strip() for line in doc.split("\n\n")[1].splitlines()]
    print(f"{sys.argv[0]}: {message}\nusage:", file=sys.stderr)
    for form in forms:
        print(f"  {form}", file=sys.stderr)
    sys.exit(2)


def checked_root(doc, default):
    """The arguments of a check of the tree ("[ROOT]" or "--self", with --help and -h): the
    folder to check, or None for --self. Exits on --help and on a wrong argument."""
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        usage(doc)
        sys.exit(0)
    if args == ["--self"]:
        return None
    for arg in args:
        if arg.startswith("-"):
            usage_error(doc, f"unknown argument: {arg}")
    if len(args) > 1:
        usage_error(doc, "one folder at most")
    root = os.path.abspath(args[0] if args else default)
    if not os.path.isdir(root):
        usage_error(doc, f"no such folder: {args[0]}")
    return root
