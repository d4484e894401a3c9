"""Every public name of the module says what it does: a doc string after its text signature."""
import quillmarrow_core as qc


def test_every_name_has_a_doc_string():
    assert [name for name in qc.__all__ if not (getattr(qc, name).__doc__ or "").strip()] == []
