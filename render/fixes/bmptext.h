#pragma once
// Front-end text: HD bitmap-text spacing, even text outlines and the bonus game's countdown
// font, three install-time patches of the host's text code.

// Install step `BmpText`; init thread.
void InstallBmpText();
// Install step `TextOutline`, told whether [gfx] hd_fonts is on.
void InstallTextOutline(bool hdFonts);
// Install step `CountdownFont`, given the [gfx] hd_fonts value.
void InstallCountdownFont(int hdFonts);
// At DLL detach.
void ReportBmpText();
