#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "blocks/FilePanels.h"

// Answers every panel with `answer` at once and remembers what was asked.
struct ScriptedPanels : FilePanels
{
    std::optional<QString> answer;
    int opens = 0;
    int saves = 0;
    int folders = 0;
    QString prompt;
    QStringList types;
    QString suggestedName;
    // Every name a save panel proposed, in order.
    QStringList proposed;

    void chooseFileToOpen(QWidget*, const QStringList& mimeTypes, Answer done) override
    {
        ++opens;
        types = mimeTypes;
        done(answer);
    }
    void chooseFileToSave(QWidget*, const QString& suggested, const QStringList& mimeTypes, Answer done) override
    {
        ++saves;
        types = mimeTypes;
        suggestedName = suggested;
        proposed.append(suggested);
        done(answer);
    }
    void chooseFolder(QWidget*, const QString& accept, Answer done) override
    {
        ++folders;
        prompt = accept;
        done(answer);
    }
};
