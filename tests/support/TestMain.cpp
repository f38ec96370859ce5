#include <gtest/gtest.h>

#include <QApplication>

// A test area whose widgets must run on the real X server defines this to return true; its tests then get the xcb
// platform on QUILLMERE_TEST_X11_DISPLAY when that is set (and skip when it is not).
bool quillmereTestsUseX11() __attribute__((weak));

// Every test executable runs inside a QApplication on the offscreen platform so event loops, timers,
// sockets and widgets behave as in the app.
int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("QUILLMERE_TEST_X11_DISPLAY");
    if (quillmereTestsUseX11 && quillmereTestsUseX11() && !display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display);
        // Without a session bus Qt's xcb platform would try to autolaunch one and leak the attempt.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QUILLMERE_QUIET_LOG", "1");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
