"""``python -m kavo``: see kavo.cli."""
import sys

from kavo.cli import main

sys.exit(main())
