/*
 * Installs a process-wide Qt message handler that gathers message texts. Handler and list are
 * static because Qt takes a plain function pointer.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Qt's own warnings (and every other message) while it lives.
class QtWarnings
{
public:
    QtWarnings() { s_previous = qInstallMessageHandler(&QtWarnings::handle); }
    ~QtWarnings()
    {
        // The earlier handler returns before the list is emptied for the next object.
        qInstallMessageHandler(s_previous);
        s_lines.clear();
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;
    static QStringList lines() { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { s_lines.append(message); }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};
