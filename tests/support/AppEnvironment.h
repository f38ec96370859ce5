#pragma once

#include <QProcessEnvironment>
#include <QString>

class FakeHttpServer;
class TempDir;

// The environment for starting the real program on an X display with every endpoint on the loopback server: the
// managed route through a market.json written into `home` (its backend the server), a cloud key, the data folder
// under home/data, configuration and cache under home too.
QProcessEnvironment appEnvironment(const QString& displayName, const FakeHttpServer& server, const TempDir& home);
