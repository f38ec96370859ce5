#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A self-signed certificate for 127.0.0.1 and its private key, made at run time for one test in a folder of its own
// (removed with it), so no key is ever kept anywhere.
class TestCertificate
{
public:
    // Nothing when openssl is not installed or failed; `error` then says why.
    static std::unique_ptr<TestCertificate> make(QString* error = nullptr);

    QString certificateFile() const;
    QString keyFile() const;
    const QSslCertificate& certificate() const { return m_certificate; }
    // What a server answering with the certificate uses.
    QSslConfiguration serverConfiguration() const;

private:
    TestCertificate() = default;

    QTemporaryDir m_folder;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// While it lives, the process's default TLS configuration, which every request built without its own takes, trusts
// the given certificate alone; the previous default comes back at its end. Certificates are still checked.
class ScopedTrust
{
public:
    explicit ScopedTrust(const QSslCertificate& certificate);
    ~ScopedTrust();
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;

private:
    QSslConfiguration m_previous;
};
