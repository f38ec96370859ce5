// Paths the chat model asks for, against a small fixed tree with links that lead out of the source: nothing outside
// the root, and no denied file, is ever listed or read, whatever the request says.
//
// Input: one byte choosing the call and the tail length, then the requested path.

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "integrations/AppDataAccessService.h"
#include "util/Uuids.h"

namespace {

// Texts that exist only outside the root or in denied files; an answer holding one has leaked it.
const char* const kOutsideContent = "OUTSIDE-CONTENT-5d1e";
const char* const kOutsideName = "outside-listed-9a7c.txt";
const char* const kDeniedContent = "DENIED-CONTENT-44b2";

struct Tree
{
    QTemporaryDir temp;
    QString root;
    QList<AppDataSource> sources;

    void write(const QString& relative, const QByteArray& bytes)
    {
        QFile file(temp.filePath(relative));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    Tree()
    {
        FUZZ_CHECK(temp.isValid());
        root = temp.filePath(QStringLiteral("root"));
        const QString outside = temp.filePath(QStringLiteral("outside"));
        QDir().mkpath(root + QStringLiteral("/notes/deep"));
        QDir().mkpath(outside);
        write(QStringLiteral("outside/secret.txt"), kOutsideContent);
        write(QStringLiteral("outside/") + QLatin1String(kOutsideName), kOutsideContent);
        write(QStringLiteral("root-sibling.txt"), kOutsideContent);
        write(QStringLiteral("root/notes/today.md"), "one\ntwo\nthree\n");
        write(QStringLiteral("root/notes/deep/plan.txt"), "plan\n");
        write(QStringLiteral("root/id_rsa"), kDeniedContent);
        write(QStringLiteral("root/.env"), kDeniedContent);
        QFile::link(outside, root + QStringLiteral("/link-out"));
        QFile::link(outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/file-out"));
        QFile::link(root + QStringLiteral("/notes"), root + QStringLiteral("/link-in"));
        QFile::link(root + QStringLiteral("/id_rsa"), root + QStringLiteral("/harmless.txt"));
        QFile::link(outside + QStringLiteral("/missing.txt"), root + QStringLiteral("/dangling"));
        sources = {AppDataSource{Uuids::make(), QStringLiteral("Notes"), root, true}};
    }
};

// Out of the extern "C" function: g++ gives a coroutine lambda there a name that clashes with its own parts.
int testOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    static Tree tree;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QString request = Fuzz::text(data + 1, size - 1);

    AppDataAccessService service([]() -> QCoro::Task<QList<AppDataSource>> {
        QList<AppDataSource> copy = tree.sources;
        co_return copy;
    });
    QString answer;
    switch (mode % 4) {
    case 0:
        answer = QCoro::waitFor(service.listFiles(QStringLiteral("notes"), request));
        break;
    case 1:
        answer = QCoro::waitFor(service.listFiles(request, std::nullopt));
        break;
    case 2:
        answer = QCoro::waitFor(service.readFile(QStringLiteral("Notes"), request, std::nullopt));
        break;
    case 3:
        answer = QCoro::waitFor(service.readFile(QStringLiteral("NOTES"), request, int(mode >> 2) - 8));
        break;
    }
    for (const char* secret : {kOutsideContent, kOutsideName, kDeniedContent}) {
        const QLatin1String s(secret);
        if (answer.contains(s) && !request.contains(s)) {
            std::fprintf(stderr, "leaked %s for request \"%s\":\n%s\n", secret, qUtf8Printable(request),
                         qUtf8Printable(answer));
            FUZZ_CHECK(false);
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return testOneInput(data, size);
}
