#pragma once

#include "common/widgets/Prompt.h"

#include <gtest/gtest.h>

// A ScriptedPrompt that fails the running test on a prompt nothing was queued for.
class TestPrompt : public ScriptedPrompt
{
public:
    TestPrompt()
        : ScriptedPrompt([](const QString& what) { ADD_FAILURE() << what.toStdString(); })
    {}
};
