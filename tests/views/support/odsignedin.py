"""A home whose settings say a user signed in before and went through the
first-run windows, so that the next start of the program checks the stored
token and goes straight to the main view (no sign-in, no hint bubbles)."""

import os


def seed_signed_in(home, token, user_id):
    """Writes HOME/config/ondelo/Ondelo.conf (XDG_CONFIG_HOME is HOME/config in the shell)."""
    folder = os.path.join(home, "config", "ondelo")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Ondelo.conf"), "w", encoding="utf-8") as f:
        f.write("[General]\nONDELO_AUTHTOKEN=%s\nONDELO_USERID=%d\n\n" % (token, user_id))
        f.write("[ONDELO_USER_DATA]\n%d\\autosendcrashreports=0\n%d\\soundchecked=1\n" % (user_id, user_id))

