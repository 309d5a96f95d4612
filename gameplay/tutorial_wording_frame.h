#pragma once
/* Where CGuiScreenTutorial::InitIntro keeps the tip's key while it looks the tip's text up: the
   "TUTORIAL_%03d" text it formats lies at this distance above its stack pointer at the wording
   site (0x48E08B). The real game's offset is not known here; the wording stub and the stand-in
   host both take it from this one name, so that they agree. Plain preprocessor text: the
   stand-in's host image (assembly) includes it too. */
#define VELTRA_INIT_INTRO_KEY_AT_ESP 0x10
