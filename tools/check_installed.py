"""Checks that `import kavo` finds an installed wheel and not the development build.

Run with the python of the environment the wheel went into, from outside the source tree, with the
development environment's directory as the argument: the package must live under this interpreter's
prefix, and its compiled module must not be one linked against the development environment's pyarrow
(a development build names that directory in its run path).
"""

import sys
from pathlib import Path


def main(argv: list[str]) -> int:
    dev_env = Path(argv[1]).resolve()
    import kavo
    import kavo.__core as core

    package = Path(kavo.__file__).resolve()
    module = Path(core.__file__).resolve()
    prefix = Path(sys.prefix).resolve()
    if not package.is_relative_to(prefix):
        print(f"kavo was imported from {package}, not from the environment at {prefix}", file=sys.stderr)
        return 1
    if str(dev_env).encode() in module.read_bytes():
        print(f"{module} is a development build: it names {dev_env}", file=sys.stderr)
        return 1
    print(f"installed kavo {package.parent} with {module.name}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
