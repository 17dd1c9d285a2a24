#pragma once

#include "platform/db/Connection.h"

#include <QString>

#include <optional>

namespace config {

// The captions the user gave the six custom list columns (Misc Settings of the configuration
// window); empty text where none was given, so the reader keeps its own caption.
struct CustomLabels
{
    QString text1;
    QString text2;
    QString text3;
    QString numeric1;
    QString numeric2;
    QString numeric3;
};

// Reads them from the first row of tblConfiguration; nullopt (and why) when the row is missing.
std::optional<CustomLabels> readCustomLabels(db::Connection& master, QString* error = nullptr);

} // namespace config
