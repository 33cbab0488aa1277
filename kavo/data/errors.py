"""The two kinds of failure of the data tools: the request is wrong, or the data is."""
from __future__ import annotations


class DataArgumentError(ValueError):
    """The request cannot be carried out as asked: an unknown code, a missing path, a bad column mapping
    or time zone. The command line reports it as a usage mistake (exit status 2)."""


class DataError(ValueError):
    """The data cannot be used as it is: unreadable or empty files, missing columns, bad times or prices,
    gaps, conflicting rows. The command line reports it as a failed job (exit status 1)."""
