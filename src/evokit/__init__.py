"""evokit: tools for watching evolutionary runs.

The plotting function lives in the compiled module ``evokit.evotrak``::

    from evokit.evotrak import evotrak
"""
