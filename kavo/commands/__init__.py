"""Subcommands of the command line, one module each (see kavo.cli)."""
