"""Starting the real program again and again in one shell: a home whose
settings say a user signed in before and went through the first-run windows
(so the next start checks the stored token and goes straight to the main
view, without sign-in or hint bubbles), and a start that survives a stuck
connection to the X server."""

import os

import odshell


def seed_signed_in(home, token, user_id):
    """Writes HOME/config/ondelo/Ondelo.conf (XDG_CONFIG_HOME is HOME/config in the shell)."""
    folder = os.path.join(home, "config", "ondelo")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Ondelo.conf"), "w", encoding="utf-8") as f:
        f.write("[General]\nONDELO_AUTHTOKEN=%s\nONDELO_USERID=%d\n\n" % (token, user_id))
        f.write("[ONDELO_USER_DATA]\n%d\\autosendcrashreports=0\n%d\\soundchecked=1\n" % (user_id, user_id))


def start_again(shell, home=None):
    """The program once more in `home` (a new one when None). A start whose
    connection to the X server hangs inside Xlib (seen now and then when a
    program follows another at once on the same Xvfb) is ended and made once more."""
    try:
        return shell.start_app(home)
    except odshell.UiDriverError:
        stuck = shell.apps[-1]
        stuck.process.kill()
        stuck.stop()
        return shell.start_app(stuck.home)
