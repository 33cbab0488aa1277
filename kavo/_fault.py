class InternalFault(BaseException):
    """A broken invariant inside the engine, or a decimal result beyond its range.

    It derives from BaseException so that a strategy's ``except Exception`` does not swallow it.
    """
