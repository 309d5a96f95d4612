/*
 * Turns a file name into its resource name, so "ui-font.png" gives "UI_FONT_PNG"; a null name
 * gives an empty one.
 */
#include "core/data_name.h"

void DataResourceName(const char* fileName, char out[64])
{
    size_t n = 0;
    for (; fileName && fileName[n] && n < 63; ++n) {
        char c = fileName[n];
        if (c >= 'a' && c <= 'z') out[n] = static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out[n] = c;
        else out[n] = '_';
    }
    out[n] = '\0';
}
