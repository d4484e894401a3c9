"""The round trip that `make demo` shows keeps working end to end."""
import pathlib
import runpy


def test_demo_round_trip(capsys):
    demo = pathlib.Path(__file__).resolve().parent.parent / "examples" / "demo.py"
    runpy.run_path(str(demo), run_name="__main__")
    out = capsys.readouterr().out
    assert "The Orion project deadline moved to Friday" in out.split("== read path")[1].split("\n")[2]
    assert '"action":"supersede_existing"' in out
    assert "Active projects: Orion" in out
