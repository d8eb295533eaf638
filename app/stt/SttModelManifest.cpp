/*
 * Turns manifest JSON into checked values and stops with a FormatException at the first broken
 * rule. The manifest reader takes the version, then the files, gathering their names as it goes,
 * and reads the recogniser last because its model files must be among those names. Without an
 * "asr" entry a built-in recogniser description is used. The writers produce the same keys that
 * the readers accept.
 */
#include "stt/SttModelManifest.h"

#include "core/Errors.h"

#include <QRegularExpression>

#include <limits>

namespace norvash {
namespace {

[[noreturn]] void refuse(const char *reason)
{
    throw FormatException(QString::fromLatin1(reason));
}

// Null when the key is missing. The pointer leads into the given object, so it is valid only as
// long as that object lives and stays unchanged.
const Json *member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isPlainName(const QString &name)
{
    // A slash fails the pattern, but "." and ".." would match it and lead to other folders, so
    // they are refused separately.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return name != QLatin1String(".") && name != QLatin1String("..") && pattern.match(name).hasMatch();
}

std::optional<QString> textOf(const Json *value)
{
    // Missing and non-text values give the same answer, so callers can refuse both with one check.
    if (!value || !value->is_string())
        return std::nullopt;
    return json::string(*value);
}

QString manifestFile(const Json &object, const char *key, const QSet<QString> &fileNames, const char *reason)
{
    const auto name = textOf(member(object, key));
    if (!name || !fileNames.contains(*name))
        refuse(reason);
    return *name;
}

} // namespace

bool isSttModelVersion(const QString &version)
{
    return isPlainName(version) && !version.endsWith(QLatin1String(".part"));
}

SttModelFile SttModelFile::fromJson(const Json &object)
{
    if (!object.is_object())
        refuse("bad model file");
    SttModelFile file;
    const auto name = textOf(member(object, "name"));
    if (!name || !isPlainName(*name))
        refuse("bad model file name");
    file.name = *name;
    const Json *bytes = member(object, "bytes");
    // Only whole JSON numbers pass: 5.0 is refused, even though its value is whole.
    if (!bytes || !bytes->is_number_integer())
        refuse("bad model file size");
    // An unsigned number may exceed what qint64 holds: 9223372036854775808 is one too many and
    // would turn negative when converted, so it is refused first. Negative numbers take the other
    // branch and fail the check after it.
    if (bytes->is_number_unsigned()) {
        if (bytes->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            refuse("bad model file size");
        file.bytes = qint64(bytes->get<std::uint64_t>());
    } else {
        file.bytes = bytes->get<std::int64_t>();
    }
    if (file.bytes <= 0)
        refuse("bad model file size");
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    const auto sha256 = textOf(member(object, "sha256"));
    // Upper-case digits are accepted but stored in lower case, so that checksums can later be
    // compared as plain text.
    if (!sha256 || !hex.match(sha256->toLower()).hasMatch())
        refuse("bad model file sha256");
    file.sha256 = sha256->toLower();
    // An absent or non-text "url" is no failure; it becomes empty.
    file.url = textOf(member(object, "url")).value_or(QString());
    return file;
}

Json SttModelFile::toInstalledJson() const
{
    Json object = Json::object();
    object["name"] = json::toStd(name);
    object["bytes"] = bytes;
    object["sha256"] = json::toStd(sha256);
    return object;
}

SttAsrModel SttAsrModel::fromJson(const Json &object, const QSet<QString> &fileNames)
{
    SttAsrModel model;
    const auto type = textOf(member(object, "type"));
    // A missing type is an empty optional and differs from both names, so it is refused here and
    // the dereference below has a value.
    if (type != QStringLiteral("offline") && type != QStringLiteral("online"))
        refuse("bad asr type");
    model.online = *type == QLatin1String("online");

    // Absent leaves the unit empty, but a present value must be one of the listed texts; a JSON
    // null is refused.
    if (const Json *unit = member(object, "modeling_unit")) {
        const auto text = textOf(unit);
        static const QSet<QString> units{QString(), QStringLiteral("bpe"), QStringLiteral("cjkchar"),
                                         QStringLiteral("cjkchar+bpe")};
        if (!text || !units.contains(*text))
            refuse("bad asr modeling unit");
        model.modelingUnit = *text;
    }
    if (const Json *vocab = member(object, "bpe_vocab")) {
        const auto text = textOf(vocab);
        if (!text || !fileNames.contains(*text))
            refuse("bad asr bpe_vocab");
        model.bpeVocab = *text;
    }
    // Matches both "bpe" and "cjkchar+bpe", which need a vocabulary file; "cjkchar" alone does
    // not.
    if (model.modelingUnit.contains(QLatin1String("bpe")) && model.bpeVocab.isEmpty())
        refuse("bad asr bpe_vocab");
    if (const Json *tail = member(object, "tail_sec")) {
        if (!tail->is_number())
            refuse("bad asr tail_sec");
        model.tailSec = tail->get<double>();
        // Written as a negated range so that a NaN, which fails both comparisons, would be refused
        // too.
        if (!(model.tailSec >= 0 && model.tailSec <= 10))
            refuse("bad asr tail_sec");
    }
    model.encoder = manifestFile(object, "encoder", fileNames, "bad asr encoder");
    model.decoder = manifestFile(object, "decoder", fileNames, "bad asr decoder");
    model.joiner = manifestFile(object, "joiner", fileNames, "bad asr joiner");
    model.tokens = manifestFile(object, "tokens", fileNames, "bad asr tokens");
    return model;
}

SttAsrModel SttAsrModel::defaultModel()
{
    SttAsrModel model;
    model.online = false;
    model.encoder = QStringLiteral("encoder-epoch-99-avg-1.int8.onnx");
    model.decoder = QStringLiteral("decoder-epoch-99-avg-1.int8.onnx");
    model.joiner = QStringLiteral("joiner-epoch-99-avg-1.int8.onnx");
    model.tokens = QStringLiteral("tokens.txt");
    model.modelingUnit = QStringLiteral("bpe");
    model.bpeVocab = QStringLiteral("bpe.vocab");
    model.tailSec = 0;
    return model;
}

Json SttAsrModel::toJson() const
{
    Json object = Json::object();
    object["type"] = online ? "online" : "offline";
    object["modeling_unit"] = json::toStd(modelingUnit);
    object["encoder"] = json::toStd(encoder);
    object["decoder"] = json::toStd(decoder);
    object["joiner"] = json::toStd(joiner);
    object["tokens"] = json::toStd(tokens);
    // Keys left out here read back as the same empty text and 0 through fromJson().
    if (!bpeVocab.isEmpty())
        object["bpe_vocab"] = json::toStd(bpeVocab);
    if (tailSec > 0)
        object["tail_sec"] = tailSec;
    return object;
}

SttModelManifest SttModelManifest::fromJson(const Json &object)
{
    if (!object.is_object())
        refuse("bad model manifest");
    SttModelManifest manifest;
    const auto version = textOf(member(object, "version"));
    if (!version || !isSttModelVersion(*version))
        refuse("bad model version");
    manifest.version = *version;

    const Json *files = member(object, "files");
    if (!files || !files->is_array() || files->empty())
        refuse("no model files");
    QSet<QString> names;
    for (const Json &item : *files) {
        SttModelFile file = SttModelFile::fromJson(item);
        // Names must be unique, since file() and the recogniser refer to files by name alone.
        if (names.contains(file.name))
            refuse("duplicate model file");
        names.insert(file.name);
        manifest.files.append(std::move(file));
    }

    const Json *asr = member(object, "asr");
    // Only a missing key selects the default; an "asr" of JSON null counts as present and is
    // refused below.
    if (!asr) {
        manifest.asr = SttAsrModel::defaultModel();
    } else {
        if (!asr->is_object())
            refuse("bad asr");
        manifest.asr = SttAsrModel::fromJson(*asr, names);
    }
    return manifest;
}

std::optional<SttModelFile> SttModelManifest::file(const QString &name) const
{
    for (const SttModelFile &candidate : files) {
        if (candidate.name == name)
            return candidate;
    }
    return std::nullopt;
}

} // namespace norvash
