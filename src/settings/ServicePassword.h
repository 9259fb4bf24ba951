// The service password guards the view-style commands. The setting holds a salted PBKDF2-SHA256
// digest ("pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>"), never the clear text; a clear-text
// value left by an older installation is still accepted. QtCore only, so the command-line
// companion can set the password without linking the widgets.
#pragma once

#include <QByteArray>
#include <QString>
#include <iosfwd>
#include <optional>

namespace quorvel {

inline constexpr char kServicePasswordKey[] = "ServicePassword";
inline constexpr char kServicePasswordScheme[] = "pbkdf2-sha256";
inline constexpr int kServicePasswordIterations = 100000;
inline constexpr int kServicePasswordSaltBytes = 16;
inline constexpr int kServicePasswordDigestBytes = 32;
// Larger counts are refused as a damaged setting when a stored digest is read: the check runs on
// the user-interface thread, and about 0.7 µs an iteration puts this near half a second.
inline constexpr int kServicePasswordMaxIterations = 700000;

// Shown instead of "wrong password" when the stored value cannot be checked at all.
inline constexpr char kDamagedServicePasswordText[] =
    "The ServicePassword setting is damaged, so no password can be checked against it. Set a new "
    "service password with: quorvelctl set-service-password";

// Digest of the factory password, used when the setting is missing.
extern const char kDefaultServicePasswordDigest[];

// PBKDF2 with HMAC-SHA256 (RFC 8018); 'iterations' >= 1.
QByteArray Pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations,
                        int keyBytes);

// The stored form of 'password' with the given salt (a fresh random salt when empty).
QString MakeServicePasswordDigest(const QString& password, QByteArray salt = {},
                                  int iterations = kServicePasswordIterations);

struct ParsedDigest {
  int iterations = 0;
  QByteArray salt;
  QByteArray digest;
};
// The parts of a stored digest, or nothing when 'stored' is not a well-formed digest.
std::optional<ParsedDigest> ParseServicePasswordDigest(const QString& stored);

// A stored value that is empty or blank, or begins as a digest does but cannot be read as one (or
// asks for more than kServicePasswordMaxIterations): never taken for a clear-text password.
bool ServicePasswordDamaged(const QString& stored);

enum class PasswordCheck { Match, Mismatch, Damaged };
// Whether 'entered' matches the stored value: a digest is recomputed and compared in constant
// time; a damaged digest matches nothing; any other stored text is taken as a clear-text password
// and compared exactly (case-sensitive), also in constant time.
PasswordCheck CheckServicePasswordAgainst(const QString& entered, const QString& stored);
bool ServicePasswordMatches(const QString& entered, const QString& stored);

// The stored value from the settings ("Settings/ServicePassword"), the factory digest when there is
// none, or nothing when the value is not text at all (a list, an undecodable @Variant).
std::optional<QString> StoredServicePassword();
// Checks 'entered' against the settings.
PasswordCheck CheckServicePasswordSetting(const QString& entered);
bool CheckServicePassword(const QString& entered);

enum class SetPasswordResult { Ok, Empty, WriteFailed };
// Stores the digest of 'password' (fresh salt) as the service password; the settings file is then
// readable by its owner only.
SetPasswordResult StoreServicePassword(const QString& password);

// Reads a new password (the first line of 'in', UTF-8, line end removed) and stores its digest.
// Returns 0 on success; otherwise writes one line to 'err' and returns 1.
int SetServicePasswordFromStream(std::istream& in, std::ostream& err);

}  // namespace quorvel
