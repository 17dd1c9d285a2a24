#pragma once

#include <QString>

#include <optional>

// An export read back as real readers see it: pdftotext for PDF, unrtf --text for RTF, Python's
// html.parser for HTML (its text nodes, one a line). nullopt when the reader fails.
std::optional<QString> pdfText(const QString& path);
std::optional<QString> rtfText(const QString& path);
std::optional<QString> htmlText(const QString& path);
// True when the text holds `needle`, also where unrtf put its cell tab inside a value (it writes
// the tab after a cell's leading escaped symbols, "{\\<tab>rtf1").
bool holds(const QString& text, const QString& needle);
// The page count pdfinfo reports; -1 when it fails.
int pdfPages(const QString& path);
