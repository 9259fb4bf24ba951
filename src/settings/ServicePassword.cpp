/*
 * Makes, stores and checks the service password as a text of scheme, iterations, salt and PBKDF2
 * digest. A check fetches the stored text, or the factory digest when there is none, derives a key
 * from the entry with the parsed salt and iterations, and compares the two. A stored text that is
 * neither a digest nor damaged is compared as it stands. Storing draws a new salt and leaves the
 * settings file to its owner.
 */
#include "settings/ServicePassword.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>
#include <array>
#include <istream>
#include <ostream>
#include <string>

#include "settings/SettingsKeys.h"

namespace quorvel {

// The factory password with the fixed salt d2fde9d3159099e1517de068ec357502.
const char kDefaultServicePasswordDigest[] =
    "pbkdf2-sha256$100000$d2fde9d3159099e1517de068ec357502$"
    "8a1bfe3e80db39813a61d19fcbda6314b861cd904ab9a9fda93173afb0767792";

namespace {

constexpr QChar kSeparator = u'$';
constexpr int kDigestFields = 4;

// Compares without an early exit, so the time taken does not tell how many leading bytes matched.
bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b) {
  // The loop runs to the longer length and reads the shorter array as zeros past its end; the
  // difference in length is already in diff, so "a" and "a" plus a zero byte still differ.
  const qsizetype n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (qsizetype i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

// QByteArray::fromHex skips characters it cannot read instead of failing, so length and characters
// are checked first.
std::optional<QByteArray> FromHex(const QString& text, int expectedBytes) {
  if (text.size() != 2 * expectedBytes) return std::nullopt;
  for (QChar c : text)
    if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F')) return std::nullopt;
  return QByteArray::fromHex(text.toLatin1());
}

}  // namespace

// PBKDF2 with HMAC-SHA256: each block yields 32 bytes and the last one is cut to fit. For keyBytes
// 40, block 1 gives 32 bytes and block 2 the remaining 8.
QByteArray Pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations,
                        int keyBytes) {
  QByteArray key;
  key.reserve(keyBytes);
  QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
  for (quint32 block = 1; key.size() < keyBytes; ++block) {
    // The block number follows the salt as four big-endian bytes and starts at 1, as the standard
    // demands; another order would give keys that match no stored digest.
    const char index[4] = {static_cast<char>(block >> 24), static_cast<char>(block >> 16),
                           static_cast<char>(block >> 8), static_cast<char>(block)};
    // The reset drops the message but keeps the password as the key, so one object serves all
    // rounds.
    mac.reset();
    mac.addData(salt);
    mac.addData(index, sizeof index);
    QByteArray u = mac.result();
    QByteArray t = u;
    // Round 1 is done above, so the loop starts at 1. Each further round hashes the previous
    // result and is XORed into t.
    for (int i = 1; i < iterations; ++i) {
      mac.reset();
      mac.addData(u);
      u = mac.result();
      for (qsizetype j = 0; j < t.size(); ++j) t[j] = static_cast<char>(t[j] ^ u[j]);
    }
    key.append(t.left(keyBytes - key.size()));
  }
  return key;
}

QString MakeServicePasswordDigest(const QString& password, QByteArray salt, int iterations) {
  // Without a salt from the caller a random one is drawn from the system's generator, so the same
  // password gives a different text each time. The generator fills 32-bit words, whose bytes are
  // then copied into the salt.
  if (salt.isEmpty()) {
    std::array<quint32, kServicePasswordSaltBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    salt = QByteArray(reinterpret_cast<const char*>(words.data()), kServicePasswordSaltBytes);
  }
  const QByteArray digest =
      Pbkdf2Sha256(password.toUtf8(), salt, iterations, kServicePasswordDigestBytes);
  return QStringLiteral("%1$%2$%3$%4")
      .arg(QLatin1String(kServicePasswordScheme))
      .arg(iterations)
      .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(digest.toHex()));
}

// Accepts only the exact form that MakeServicePasswordDigest writes, with four fields and the
// known scheme.
std::optional<ParsedDigest> ParseServicePasswordDigest(const QString& stored) {
  const QStringList fields = stored.split(kSeparator);
  if (fields.size() != kDigestFields || fields[0] != QLatin1String(kServicePasswordScheme))
    return std::nullopt;
  bool ok = false;
  const int iterations = fields[1].toInt(&ok);
  // The upper limit bounds the time a stored text can make a check take.
  if (!ok || iterations < 1 || iterations > kServicePasswordMaxIterations) return std::nullopt;
  const QString& saltHex = fields[2];
  if (saltHex.isEmpty() || saltHex.size() % 2 != 0) return std::nullopt;
  // The salt may have any whole number of bytes, so its length comes from the text: 32 hex digits
  // are 16 bytes. The digest's length is fixed.
  auto salt = FromHex(saltHex, static_cast<int>(saltHex.size() / 2));
  auto digest = FromHex(fields[3], kServicePasswordDigestBytes);
  if (!salt || !digest) return std::nullopt;
  return ParsedDigest{iterations, *salt, *digest};
}

bool ServicePasswordDamaged(const QString& stored) {
  // An empty or blank value can never have been set as a password: it would let anyone in.
  if (stored.trimmed().isEmpty()) return true;
  // A text that starts with the scheme but does not parse, such as a digest cut short, is damaged
  // and not a password in itself.
  return stored.startsWith(QLatin1String(kServicePasswordScheme)) &&
         !ParseServicePasswordDigest(stored);
}

PasswordCheck CheckServicePasswordAgainst(const QString& entered, const QString& stored) {
  if (const auto parsed = ParseServicePasswordDigest(stored)) {
    const QByteArray digest = Pbkdf2Sha256(entered.toUtf8(), parsed->salt, parsed->iterations,
                                           static_cast<int>(parsed->digest.size()));
    return ConstantTimeEqual(digest, parsed->digest) ? PasswordCheck::Match
                                                     : PasswordCheck::Mismatch;
  }
  // This has to come before the plain comparison; otherwise an empty entry would match an empty
  // stored value, and a broken digest would match its own text.
  if (ServicePasswordDamaged(stored)) return PasswordCheck::Damaged;
  return ConstantTimeEqual(entered.toUtf8(), stored.toUtf8()) ? PasswordCheck::Match
                                                              : PasswordCheck::Mismatch;
}

bool ServicePasswordMatches(const QString& entered, const QString& stored) {
  return CheckServicePasswordAgainst(entered, stored) == PasswordCheck::Match;
}

// A missing key gives the factory digest, and a value of another type gives nothing. An empty text
// is returned as it is and found damaged by the check.
std::optional<QString> StoredServicePassword() {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.beginGroup(settings::kGroup);
  if (!s.contains(QLatin1String(kServicePasswordKey)))
    return QString::fromLatin1(kDefaultServicePasswordDigest);
  // A value that is no text (read as a list, an undecodable @Variant) converts to "": damaged.
  const QVariant v = s.value(QLatin1String(kServicePasswordKey));
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

PasswordCheck CheckServicePasswordSetting(const QString& entered) {
  const std::optional<QString> stored = StoredServicePassword();
  if (!stored) return PasswordCheck::Damaged;
  return CheckServicePasswordAgainst(entered, *stored);
}

// Damaged counts as no match here; callers that must tell the two apart use
// CheckServicePasswordSetting.
bool CheckServicePassword(const QString& entered) {
  return CheckServicePasswordSetting(entered) == PasswordCheck::Match;
}

SetPasswordResult StoreServicePassword(const QString& password) {
  // Refused before hashing, because the digest of an empty password is as well formed as any other
  // and could not be recognised later.
  if (password.isEmpty()) return SetPasswordResult::Empty;
  QSettings s(settings::kOrganization, settings::kApplication);
  s.beginGroup(settings::kGroup);
  s.setValue(kServicePasswordKey, MakeServicePasswordDigest(password));
  s.endGroup();
  // The file has to be written before its status is read and its permissions are set.
  s.sync();
  if (s.status() != QSettings::NoError) return SetPasswordResult::WriteFailed;
  // The digest can be attacked offline by whoever reads it: the file is the user's alone.
  if (!QFile::setPermissions(s.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return SetPasswordResult::WriteFailed;
  return SetPasswordResult::Ok;
}

int SetServicePasswordFromStream(std::istream& in, std::ostream& err) {
  std::string line;
  // Fails only when the input ends before any character. An empty first line is read as "" and
  // refused by StoreServicePassword instead.
  if (!std::getline(in, line) && line.empty()) {
    err << "no password given on standard input\n";
    return 1;
  }
  // Input with Windows line ends leaves a '\r' that would become part of the password: "abc\r\n"
  // is stored as "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  switch (StoreServicePassword(QString::fromStdString(line))) {
    case SetPasswordResult::Ok:
      return 0;
    case SetPasswordResult::Empty:
      err << "the service password must not be empty\n";
      return 1;
    case SetPasswordResult::WriteFailed:
      break;
  }
  err << "the service password could not be stored in the settings\n";
  return 1;
}

}  // namespace quorvel
