#pragma once
// The settings reference, written from the key table alone: the players' documentation of
// every key (docs/settings.md) and a veltra.ini in which every key stands commented out at its
// default (dist/veltra.ini). Windows-free.
#include <string>

#include "core/settings_schema.h"

// The key's kind as the reference names it ("flag", "integer", "text 128", ...).
std::string KindName(const KeyRow& row);
// The default as a player writes it; "(empty)" for an empty text, "(absent)" for none.
std::string DefaultText(const KeyRow& row);
// Everything that happens to the key's value after it is read, in words: how it is read, its
// rule, what forces it and what it forces, its text cut, then the row's note.
std::string RuleText(const KeyRow& row);
// A number the way the table writes it: the shortest text that reads back as the same value.
std::string NumberText(double v);

std::string SettingsReferenceMarkdown();
std::string SettingsIniTemplate();
