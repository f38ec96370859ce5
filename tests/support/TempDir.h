#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A fresh data folder per test, removed afterwards. Naming, reading and writing its files first waits for the saves
// the stores have handed to their writers, so a test sees and changes the folder as the program leaves it.
class TempDir
{
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const;
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;
    // File names in the folder, sorted.
    QStringList entries() const;

private:
    QTemporaryDir m_dir;
};
