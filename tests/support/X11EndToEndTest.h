#pragma once

#include <QString>
#include <gtest/gtest.h>

#include <memory>

#include "platform/X11Display.h"
#include "support/FakeHttpServer.h"
#include "support/X11Input.h"

// A test that drives the real program on the test display as a person would, its endpoints on the loopback server;
// skipped where there is no test display.
class X11EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override;

    QString displayName;
    std::unique_ptr<X11Input> input;
    FakeHttpServer server;
};

// A test that reads the test display through the program's own connection; skipped where there is no test display.
class X11DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override;

    QString displayName;
    std::unique_ptr<X11Display> display;
};
