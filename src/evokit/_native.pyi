from typing import Any

def evotrak_unpaused(ValueSet: Any, Label: Any, saveFlag: Any, ax: Any, gen: Any,
                     save_path: Any) -> Any: ...
