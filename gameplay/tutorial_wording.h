#pragma once
// The host patches that go with the voiced tutorial tips, made by the voiced-tutorial installer.
// Each checks its own host bytes and logs its own result; none decides whether the voice is
// installed. Built so far: the front end's key map, where the pad's X button does what F1 does
// (Disable Tutorials), as on consoles. Log tag [tutorialvoice].

// Before the voice's checks (init thread).
void InstallFrontEndKeyMapPatch();
