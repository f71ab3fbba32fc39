"""Fixtures of the language tests: language entries whose every box names
the entry it came from, Wine locales, and a per-executable Windows version
in the test prefix. Messages data blocks come from the formats module."""

import contextlib
import subprocess

import harness
from formats import MESSAGE_COUNT, MESSAGES_DATA_ID, messages_block  # noqa: F401 (the tests' names)
from harness import Language

# Wine takes the user locale, the UI language and the ANSI code page from
# these (the Linux locales must exist: see the platform notes).
C_LOCALE = "C.UTF-8"          # 0x0409, code page 1252
DE_DE = "de_DE.UTF-8"         # 0x0407, code page 1252
DE_CH = "de_CH.UTF-8"         # 0x0807, code page 1252
FR_FR = "fr_FR.UTF-8"         # 0x040C, code page 1252
JA_JP = "ja_JP.UTF-8"         # 0x0411, code page 932



def locales_apart(system, user):
    """Wine takes the system's locale and the ANSI code page from LC_CTYPE,
    the user's locale and the user-interface language from LC_MESSAGES."""
    return {"LANG": C_LOCALE, "LC_CTYPE": system, "LC_MESSAGES": user}


PROMPT_NAME = "My Program"
YES_NO = ("yes", "no")
OK = ("ok",)


# --- Language entries that say who they are ---------------------------------------

def tagged_messages(tag):
    """Messages in which every text the loader shows carries `tag` (bytes in
    the entry's code page)."""
    if isinstance(tag, str):
        tag = tag.encode("latin-1")
    return {68: tag + b" Error", 148: tag + b" Setup", 149: tag + b" files damaged",
            152: tag + b" installs %1?", 108: tag + b" cannot run on %1",
            96: tag + b" %1 %2 %3", 97: tag + b" extract", 98: tag + b" start"}


def tagged(name, language_id, code_page=0, tag=None, **overrides):
    """A language entry named `name` whose texts carry `tag` (the name when
    not given); `overrides` replace single messages: m149=b"..."."""
    messages = tagged_messages(name if tag is None else tag)
    for key, text in overrides.items():
        messages[int(key[1:])] = text
    return Language(name=name, language_id=language_id, code_page=code_page, messages=messages)


def prompt_of(messages, prompt_name=PROMPT_NAME):
    """The prompt box the user sees for the given messages."""
    return (messages[148], messages[152].replace(b"%1", prompt_name.encode()), YES_NO)


def prompt_tagged(tag, prompt_name=PROMPT_NAME):
    return prompt_of(tagged_messages(tag), prompt_name)


# The Japanese entry's texts in code page 932: "セットアップ" and "%1 を
# インストールします。表示?"; 表 (0x95 0x5C) has the backslash as its
# trail byte.
JAPANESE_CAPTION = "セットアップ".encode("cp932")
JAPANESE_PROMPT = "%1 をインストールします。表示?".encode("cp932")


def japanese(name="Japanese", code_page=932):
    messages = tagged_messages(b"Japanese")
    messages[148] = JAPANESE_CAPTION
    messages[152] = JAPANESE_PROMPT
    return Language(name=name, language_id=0x0411, code_page=code_page, messages=messages)


# --- Wine settings ---------------------------------------------------------------------

def _reg(*args):
    return subprocess.run(["wine", "reg"] + list(args), env=harness.wine_environment(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120).returncode


APP_DEFAULTS = "HKCU\\Software\\Wine\\AppDefaults"


@contextlib.contextmanager
def windows_version_for(executable_name, version):
    """Makes Wine report `version` to every program file named
    `executable_name`, and takes the setting out again afterwards, the
    AppDefaults key included when it did not exist before."""
    harness.start_wineserver()
    had_app_defaults = _reg("query", APP_DEFAULTS) == 0
    key = APP_DEFAULTS + "\\" + executable_name
    if _reg("add", key, "/v", "Version", "/d", version, "/f") != 0:
        raise AssertionError("could not set the Windows version of " + executable_name)
    try:
        yield
    finally:
        _reg("delete", APP_DEFAULTS if not had_app_defaults else key, "/f")
