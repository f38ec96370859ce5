#pragma once

#include <QString>
#include <gtest/gtest.h>

#include <memory>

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
