#include <gtest/gtest.h>

#include <QApplication>

// Every test executable runs inside a QApplication on the offscreen platform so event loops, timers,
// sockets and widgets behave as in the app.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUILLMERE_QUIET_LOG", "1");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
