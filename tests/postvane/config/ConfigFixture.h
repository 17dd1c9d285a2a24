#pragma once

#include "PostvaneFixture.h"
#include "postvane/config/frmConfiguration.h"

#include <QVariant>

#include <memory>

// A seeded data folder, the state's master connection open on it and the configuration window.
class ConfigWindowTest : public PostvaneTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window anew (the previous one closed).
    frmConfiguration& openWindow();
    QVariant stored(const char* column);
    void store(const char* column, const QVariant& value);

    std::unique_ptr<frmConfiguration> window;
};
