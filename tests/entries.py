"""The traceback entries that the module adds to the exceptions it raises."""

SOURCE_PATH = "evokit\\evotrak"


def module_entries(exc):
    """(function name, line) of every traceback entry in the module's own source path."""
    entries = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == SOURCE_PATH:
            entries.append((code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries
