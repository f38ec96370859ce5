/*
 * Runs the openssl program to make a key and certificate, loads both into Qt objects, and offers
 * them as a server configuration. ScopedTrust is the client's side: it swaps the process's default
 * configuration so that this certificate is accepted. A test makes the certificate first, then
 * holds a ScopedTrust while its requests run.
 */
#include "support/TestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

std::unique_ptr<TestCertificate> TestCertificate::make(QString* error)
{
    // Returns null for make() to pass on; whatever was made so far is destroyed with its temporary
    // folder.
    const auto failed = [error](const QString& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return failed(QStringLiteral("openssl is not installed"));
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<TestCertificate> made(new TestCertificate);
    if (!made->m_folder.isValid())
        return failed(QStringLiteral("no temporary folder"));
    QProcess request;
    request.setProcessChannelMode(QProcess::MergedChannels);
    // A P-256 key is made in milliseconds; the name and the address a client checks are both 127.0.0.1.
    request.start(openssl,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), made->keyFile(), QStringLiteral("-out"), made->certificateFile(),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // A process that never started also fails here. Merged channels put openssl's error output
    // into the message.
    if (!request.waitForFinished(60000) || request.exitStatus() != QProcess::NormalExit || request.exitCode() != 0)
        return failed(QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(request.readAll()));
    QFile::setPermissions(made->keyFile(), QFile::ReadOwner | QFile::WriteOwner);
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(made->certificateFile());
    QFile key(made->keyFile());
    if (certificates.size() != 1 || !key.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("openssl made no certificate"));
    made->m_certificate = certificates.front();
    // The algorithm must match the key requested above, or the key loads as null.
    made->m_key = QSslKey(&key, QSsl::Ec);
    if (made->m_key.isNull())
        return failed(QStringLiteral("openssl made no key"));
    return made;
}

QString TestCertificate::certificateFile() const
{
    return m_folder.filePath(QStringLiteral("certificate.pem"));
}

QString TestCertificate::keyFile() const
{
    return m_folder.filePath(QStringLiteral("key.pem"));
}

QSslConfiguration TestCertificate::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_certificate);
    configuration.setPrivateKey(m_key);
    // The server asks its clients for no certificate; how clients check the server is unaffected.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

ScopedTrust::ScopedTrust(const QSslCertificate& certificate) : m_previous(QSslConfiguration::defaultConfiguration())
{
    // Starting from a copy keeps the other TLS settings, and only the list of authorities is
    // replaced.
    QSslConfiguration trusting = m_previous;
    trusting.setCaCertificates({certificate});
    QSslConfiguration::setDefaultConfiguration(trusting);
}

ScopedTrust::~ScopedTrust()
{
    // Nested objects must end in reverse order, or an outer one's saved default would be
    // overwritten.
    QSslConfiguration::setDefaultConfiguration(m_previous);
}
