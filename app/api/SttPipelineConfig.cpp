/*
 * Reads two speech settings from JSON: the pipeline object, kept whole once an exchangeable
 * validator accepts it, and the engine mode, reduced to two values. Neither parser throws for a
 * value of the wrong type; both return none.
 */
#include "api/SttPipelineConfig.h"

#include <QLoggingCategory>

namespace norvash {

Q_LOGGING_CATEGORY(lcSttSettings, "norvash.api.stt")

namespace {

SttPipelineConfig::Validator &installedValidator()
{
    // A local static is created at first use, so a validator can be installed regardless of the
    // order in which other globals are set up.
    static SttPipelineConfig::Validator validator;
    return validator;
}

} // namespace

SttPipelineConfig::SttPipelineConfig(Json raw)
    : m_raw(std::move(raw))
{
}

std::optional<SttPipelineConfig> SttPipelineConfig::tryParse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Validator &validator = installedValidator();
    if (validator) {
        try {
            validator(value);
        } catch (...) {
            // A refused object is silent.
            return std::nullopt;
        }
    }
    return SttPipelineConfig(value);
}

SttPipelineConfig::Validator SttPipelineConfig::setValidator(Validator validator)
{
    return std::exchange(installedValidator(), std::move(validator));
}

std::optional<SttEngineMode> SttEngineMode::tryParse(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = json::string(value);
    if (text == QLatin1String("on_device"))
        return SttEngineMode(onDevice);
    // Only an unknown text is logged. It is not kept: "other" becomes server, and wireName() then
    // gives "clova".
    if (text != QLatin1String("clova"))
        qCDebug(lcSttSettings).noquote() << QString(QStringLiteral("Unknown STT engine \"") % text
                                                    % QStringLiteral("\"; treating it as a server engine."));
    return SttEngineMode(server);
}

QString SttEngineMode::wireName() const
{
    switch (m_value) {
    case onDevice:
        return QStringLiteral("on_device");
    case server:
        return QStringLiteral("clova");
    }
    // Reached only with a value outside the two enumerators.
    return {};
}

} // namespace norvash
