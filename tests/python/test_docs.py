"""The guide against the code: the message glossary lists every text the engine can produce, and the
examples of the guide and the README print what they show."""
import doctest
import pathlib
import re
import subprocess
import sys

import pytest

from kavo.data import parse_engine_time, synth

REPO = pathlib.Path(__file__).resolve().parents[2]
GLOSSARY = REPO / "docs" / "reference" / "messages.md"

CJK = re.compile(r"[\u3400-\u9fff\uf900-\ufaff]")
# Calls that turn a text into an error, an exception or a warning.
ERROR_CALLS = re.compile(r"\b(?:Status::(?:runtime|internal|value_error|type_error|overflow)"
                         r"|PyErr_SetString|PyErr_Format|PyErr_WarnEx)\s*\(")
RETURN = re.compile(r"\breturn\b")
# Placeholders and the glue between them ("{}", "{code}", "%U", ", ", ")") are not message text.
PLACEHOLDER = re.compile(r"\{[^{}]*\}|%[a-zA-Z]")


def literals(code: str) -> list[tuple[int, str]]:
    """(offset, text) of every string literal outside comments, adjacent literals joined."""
    out: list[tuple[int, int, str]] = []
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if code.startswith("//", i):
            i = code.find("\n", i) % (n + 1) if "\n" in code[i:] else n
        elif code.startswith("/*", i):
            i = code.index("*/", i) + 2
        elif c == "'" and i and code[i - 1].isalnum():  # a digit separator, 1'000
            i += 1
        elif c in "'\"":
            j, text = i + 1, []
            while code[j] != c:
                if code[j] == "\\":
                    text.append({"n": "\n", "t": "\t"}.get(code[j + 1], code[j + 1]))
                    j += 2
                else:
                    text.append(code[j])
                    j += 1
            if c == '"':
                if out and not code[out[-1][1]:i].strip():
                    start, _, before = out.pop()
                    out.append((start, j + 1, before + "".join(text)))
                else:
                    out.append((i, j + 1, "".join(text)))
            i = j + 1
        else:
            i += 1
    return [(start, text) for start, _, text in out]


def spans(code: str, opener: re.Pattern[str], closer: str) -> list[tuple[int, int]]:
    """Stretches of code from each match of `opener` to its `closer` (")" balanced, or ";")."""
    found = []
    for match in opener.finditer(code):
        depth, j = 1, match.end()
        while j < len(code) and depth:
            if code[j] == '"':
                j += 1
                while code[j] != '"':
                    j += 2 if code[j] == "\\" else 1
            elif closer == ")" and code[j] in "()":
                depth += 1 if code[j] == "(" else -1
            elif closer == ";" and code[j] == ";":
                depth = 0
            j += 1
        found.append((match.start(), j))
    return found


def engine_texts() -> set[str]:
    """Every message text in the engine's sources: texts with Chinese characters, texts handed to the
    error and warning constructors, texts a function returns as a message, and every text of a
    messages file."""
    texts = set()
    for path in sorted((REPO / "src").rglob("*")):
        if path.suffix not in (".hpp", ".cpp"):
            continue
        code = path.read_text(encoding="utf-8")
        calls = spans(code, ERROR_CALLS, ")")
        returns = spans(code, RETURN, ";")
        for at, text in literals(code):
            in_call = any(a <= at < b for a, b in calls)
            returned = " " in text and any(a <= at < b for a, b in returns)
            if CJK.search(text) or in_call or returned or "message" in path.name:
                texts.add(text)
    return texts


def fragments(text: str) -> list[str]:
    pieces = (p.strip() for p in PLACEHOLDER.split(text))
    return [p for p in pieces if sum(ch.isalnum() for ch in p) >= 2]


def test_the_extraction_finds_the_engines_messages():
    # Guards the extraction itself: a parser that lost its way would find nothing and pass below.
    texts = engine_texts()
    expected = {"资金不足. 交易对: ", "回测完成. 耗时: ", "not yet implemented", "trailing input",
                "Division by zero", "Parser error: "}
    assert expected <= texts


@pytest.mark.parametrize("fragment", sorted({f for t in engine_texts() for f in fragments(t)}))
def test_every_engine_message_is_in_the_glossary(fragment):
    assert fragment in GLOSSARY.read_text(encoding="utf-8"), (
        f"{fragment!r} is not in {GLOSSARY.relative_to(REPO)}: add the message, its meaning and what to do")


@pytest.mark.parametrize("page", sorted(p.relative_to(REPO / "docs").as_posix()
                                        for p in (REPO / "docs").rglob("*.md") if ">>> " in p.read_text("utf-8")))
def test_interactive_examples_of_the_guide_print_what_they_show(page):
    # Fence lines would read as expected output of the example above them.
    text = "\n".join(line for line in (REPO / "docs" / page).read_text("utf-8").splitlines()
                     if not line.startswith("```"))
    test = doctest.DocTestParser().get_doctest(text, {}, page, page, 0)
    assert test.examples
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_the_readme_example_prints_the_result_it_shows(tmp_path):
    readme = (REPO / "README.md").read_text("utf-8")
    section = readme[readme.index("## A first run"):readme.index("## Documentation")]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    printed = re.search(r"```text\n(.*?)```", section, re.S).group(1)
    # The data the README prepares: python -m kavo data synth BTC_SWAP --begin 2024-01-01 --end 2024-01-31
    synth("BTC_SWAP", parse_engine_time("2024-01-01"), parse_engine_time("2024-01-31"), root=str(tmp_path))
    (tmp_path / "first_run.py").write_text(code, "utf-8")
    done = subprocess.run([sys.executable, "first_run.py"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    shown = [line for line in done.stdout.splitlines() if line.strip() and "回测完成" not in line]
    assert shown == printed.splitlines()
