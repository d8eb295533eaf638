/*
 * Runs the accounts and sign-in of an in-memory development service and joins its feature states.
 * The constructor connects them to the service, the sync store, the job registry and one sign-in
 * check, then installs routes. authenticatedUser() turns an access token into a user id, the key
 * of m_accountsById; m_accountIdByEmail leads there from a normalised address. Sign-up and reset
 * first store a code with an expiry, then spend it. Sessions end by removing refresh tokens from
 * m_userIdByRefreshToken. After serveRecordings(), recording callbacks write transcripts, topics
 * and kinds into the sync store.
 */
#include "DevServiceState.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QUuid>

namespace norvash::fake {

namespace {

// In seconds, so 900: a token issued at second 1000 carries "exp" 1900. Access tokens are not
// stored, so one stays valid for up to this long after its refresh token is removed, unless the
// account is deleted.
constexpr qint64 accessTokenLifetimeSecs = 15 * 60;
constexpr qint64 signupCodeLifetimeSecs = 10 * 60;
constexpr qint64 resetCodeLifetimeSecs = 30 * 60;
// A second sign-up start for one address within this time is refused.
constexpr qint64 signupStartIntervalSecs = 10;
// Counted by QString::size(), so in UTF-16 units and not in bytes. Sign-up, reset and change each
// compare against it, and their messages spell out the 8, so a new value has to go into those
// texts as well.
constexpr int minimumPasswordLength = 8;
// The longest address mail can carry (RFC 5321); a longer one fails validation.
constexpr qsizetype maxEmailLength = 254;
// Days between an account's deletion and its purge, and the trash retention.
constexpr int accountPurgeGraceDays = 30;
// Told to clients by "/config". The sync state receives options.purgeAfterDays separately, so
// changing this number alone does not change what is handed to it.
constexpr int trashRetentionDays = 30;
// The longest problem description the report page lets through.
constexpr qsizetype maxProblemReportLength = 2000;

QByteArray randomBytes(int count)
{
    // The buffer may start uninitialised because generate() writes every byte of it. The bytes
    // become the signing key, salts and refresh tokens, which must not be predictable, hence the
    // system generator.
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray base64Url(const QByteArray &bytes)
{
    // The URL alphabet without padding is the form JWT parts are written in, and it has no '.',
    // which separates those parts. 32 bytes give 43 characters.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Builds the same error shape as refused(), but from a QString message.
FakeResponse failure(int status, const char *code, const QString &message)
{
    return FakeResponse::json(status, Json{{"code", code}, {"message", message.toStdString()}, {"retryable", false}});
}

// The body as an object with the named text fields, or none when it is not.
std::optional<QHash<QString, QString>> textFields(const FakeRequest &request, std::initializer_list<const char *> names)
{
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return std::nullopt;
    // One missing or non-text field refuses the whole body, so callers can read each name they
    // asked for without checking again. Empty texts pass and unknown fields are ignored; judging
    // the content is left to the caller.
    QHash<QString, QString> fields;
    for (const char *name : names) {
        const auto it = body->find(name);
        if (it == body->end() || !it->is_string())
            return std::nullopt;
        fields.insert(QString::fromLatin1(name), QString::fromStdString(it->get<std::string>()));
    }
    return fields;
}

// "aliases" is left out altogether when there are none. The m4a entry becomes {"mime":
// "audio/mp4", "ext": ["m4a"], "aliases": ["audio/x-m4a", "audio/m4a"]}.
Json fileType(const char *mime, std::initializer_list<const char *> extensions,
              std::initializer_list<const char *> aliases = {})
{
    Json type{{"mime", mime}, {"ext", Json::array()}};
    for (const char *extension : extensions)
        type["ext"].push_back(extension);
    if (aliases.size() > 0) {
        type["aliases"] = Json::array();
        for (const char *alias : aliases)
            type["aliases"].push_back(alias);
    }
    return type;
}

// The files an import takes: chat exports, pictures, PDF and Hangul documents.
Json importTypes()
{
    // The constructor hands this same list to m_assessmentPlans, so a change here reaches both the
    // catalogue and the assessment plans.
    return Json::array({fileType("text/plain", {"txt"}), fileType("image/jpeg", {"jpg", "jpeg"}, {"image/jpg"}),
                        fileType("image/png", {"png"}), fileType("image/heic", {"heic"}, {"image/heif"}),
                        fileType("application/pdf", {"pdf"}),
                        fileType("application/x-hwp", {"hwp"}, {"application/haansofthwp", "application/vnd.hancom.hwp"}),
                        fileType("application/hwp+zip", {"hwpx"}, {"application/vnd.hancom.hwpx"})});
}

// The call recordings an import takes.
Json audioTypes()
{
    return Json::array({fileType("audio/mp4", {"m4a"}, {"audio/x-m4a", "audio/m4a"}),
                        fileType("audio/mpeg", {"mp3"}, {"audio/mp3"}),
                        fileType("audio/wav", {"wav"}, {"audio/x-wav", "audio/wave"}),
                        fileType("audio/aac", {"aac"}, {"audio/x-aac"}), fileType("audio/ogg", {"ogg"}),
                        fileType("audio/flac", {"flac"}, {"audio/x-flac"}), fileType("audio/amr", {"amr"})});
}

// The catalogue: the domains and competencies the AI assigns, the risk
// guidance (not yet reviewed), the behaviour categories of concerns, the
// labels of a concern's setting and impact, the import policy (file types,
// sizes, lengths and the extraction's limits), the counselling brief's
// limits and the days without a strength record that make a strength gap.
Json catalogue()
{
    // Makes a list of {"key", "label"} objects instead of one object from key to label, so that
    // the entries stay in the order they are written in.
    const auto labels = [](std::initializer_list<std::pair<const char *, const char *>> entries) {
        Json list = Json::array();
        for (const auto &[key, label] : entries)
            list.push_back(Json{{"key", key}, {"label", label}});
        return list;
    };
    // Limits that belong to a feature are read from that feature's own constants, so the catalogue
    // cannot announce a number that differs from them; plain numbers here have no such tie. Mind
    // the units: the audio limit is in bytes (200 * 1024 * 1024 = 209715200), the import limit in
    // megabytes.
    return Json{
        {"taxonomy",
         Json{{"domains", labels({{"academic", "학업"}, {"peer", "교우관계"}, {"career", "진로"},
                                  {"emotion", "정서·심리"}, {"behavior", "생활지도"}})},
              {"competencies", labels({{"self_management", "자기관리"}, {"collaboration", "협력"},
                                       {"communication", "의사소통"}, {"problem_solving", "문제해결"}})}}},
        {"risk", Json{{"guidance", Json{{"text", "학생의 안전이 걱정되면 혼자 판단하지 말고 학교의 절차에 따라 "
                                                 "관리자와 상담 교사에게 바로 알려 주세요."},
                                        {"reviewed", false}}}}},
        {"evidence", Json{{"behavior_categories",
                           Json::array({"conflict", "defiance", "off_task", "withdrawal", "aggression", "other"})}}},
        {"concern", Json{{"guidance_policy",
                          Json{{"setting_labels", DevGuidance::settingLabels()},
                               {"impact_labels", DevGuidance::impactLabels()},
                               {"close_reasons", DevGuidance::closeReasons()}}}}},
        {"errors", Json::array()},
        // The files a teacher may import as originals, and so the only ones
        // the program hands to the system to open; call recordings of at
        // most 200 MiB and two hours.
        {"upload", Json{{"audio_types", audioTypes()}, {"max_bytes", 200 * 1024 * 1024}}},
        {"import", Json{{"allowed_types", importTypes()}, {"max_file_mb", 20}}},
        {"recording", Json{{"max_duration_seconds", 7200}}},
        {"vision", Json{{"max_images_per_job", 10},
                        {"max_pdf_pages", DevVisionExtractions::maxPdfPages},
                        {"max_jobs_per_day", DevVisionExtractions::maxJobsPerDay},
                        {"poll_timeout_seconds", 120}}},
        {"features", Json{{"record_no", true}}},
        // How school-record text is measured, and the behaviour comment's limit.
        {"neis", Json{{"byte_rules", DevOutputState::neisByteRules()},
                      {"limits", Json{{"behavior_bytes", DevOutputState::behaviorLimitBytes}}}}},
        // How much the counselling brief takes in.
        {"briefing", Json{{"recent_records", 5}, {"open_promises", 5}}},
        // A student without a reviewed strength for this long needs a look.
        {"feedback", Json{{"strength_gap_days", 30}}},
        // How many students one behaviour-draft request may name.
        {"outputs", Json{{"batch_max", DevBehaviorDrafts::batchMax}}}};
}

QString normalisedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

// Asks for exactly one '@' with something on both sides and no blank: "a@b" passes, while "@b",
// "a@" and "a@b@c" fail. It does not look for a dot in the domain.
bool looksLikeEmail(const QString &email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at > 0 && at == email.lastIndexOf(QLatin1Char('@')) && at < email.size() - 1
        && !email.contains(QLatin1Char(' '));
}

QString sixDigitCode()
{
    // Draws 0 to 999999 and pads with zeros, so 42 becomes "000042". The code must stay a text,
    // since a number would lose those zeros.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
}

// Letters and digits that cannot be mistaken for one another when read off
// the console.
QString temporaryPassword()
{
    // The 12 characters drawn below are more than minimumPasswordLength asks for. Nothing checks a
    // temporary password against that rule, so the length must not fall below it.
    static const QString alphabet = QStringLiteral("abcdefghjkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString password;
    for (int i = 0; i < 12; ++i)
        password += alphabet.at(QRandomGenerator::system()->bounded(int(alphabet.size())));
    return password;
}

// The common answer for a body that is no JSON object, lacks a field or breaks a plain length or
// type rule. Refusals a client should tell apart have codes of their own.
FakeResponse invalidBody()
{
    return failure(422, "validation_error", QStringLiteral("입력 내용을 확인해 주세요."));
}

} // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// m_now copies options.now and m_sync then moves it away, so m_now must be declared first. The
// lambdas capture this object, so it has to stay at its address for as long as the service may
// call them.
DevServiceState::DevServiceState(FakeService &service, MailSink mailSink, DevServiceOptions options)
    : m_service(service)
    , m_mailSink(std::move(mailSink))
    , m_signingKey(randomBytes(32))
    , m_now(options.now)
    , m_mailEnabled(options.mailEnabled)
    , m_resetMailSink(std::move(options.resetMailSink))
    , m_temporaryPasswordSink(std::move(options.temporaryPasswordSink))
    , m_problemReportSink(std::move(options.problemReportSink))
    , m_updateFeed(std::move(options.updateFeed))
    , m_recordSlotsEnabled(options.recordSlotsEnabled)
    , m_statusPollIntervalSeconds(options.statusPollIntervalSeconds)
    , m_sync(options.purgeAfterDays, std::move(options.now))
    , m_legal(service, [this](const FakeRequest &request) { return authenticatedUser(request); })
    , m_speakers(service, m_sync, [this](const FakeRequest &request) { return authenticatedUser(request); })
    , m_topics(service, [this](const FakeRequest &request) { return authenticatedUser(request); })
    , m_summaries(service, [this](const FakeRequest &request) { return authenticatedUser(request); },
                  options.aiDelayMs)
    , m_outputs(service, [this](const FakeRequest &request) { return authenticatedUser(request); })
    , m_aiFeedback(service, [this](const FakeRequest &request) { return authenticatedUser(request); })
    , m_importBatches(service, m_sync, [this](const FakeRequest &request) { return authenticatedUser(request); },
                      [this] { return now(); })
    , m_vision(service)
    , m_visionExtractions(
          m_vision, [this](const FakeRequest &request) { return authenticatedUser(request); }, [this] { return now(); })
    , m_extractions(
          service, m_sync, [this](const FakeRequest &request) { return authenticatedUser(request); },
          [this](const QString &purpose, const QString &recordId, const QString &userId,
                 const std::optional<QString> &errorCode) {
              // An extraction that ends with an error code still gets a job id: a job whose only
              // state is "failed", carrying that code. Without an error the job is registered as
              // finished already.
              if (errorCode)
                  return m_vision.addScriptedJob(purpose, QStringLiteral("record"), recordId,
                                                 {QStringLiteral("failed")}, errorCode, {}, userId);
              return m_vision.addFinishedJob(purpose, QStringLiteral("record"), recordId, userId);
          },
          [this] { return now(); })
    , m_evidenceReview(service, m_sync, [this](const FakeRequest &request) { return authenticatedUser(request); })
    , m_guidance(
          service, m_sync, [this](const FakeRequest &request) { return authenticatedUser(request); },
          [this] { return now(); })
    , m_recordSlots(
          service, m_sync, m_outputs, m_vision,
          [this](const FakeRequest &request) { return authenticatedUser(request); }, [this] { return now(); })
    , m_recordDetails(
          service, m_sync, [this](const FakeRequest &request) { return authenticatedUser(request); },
          [this] { return now(); })
    , m_supportRatings(
          service, m_sync, [this](const FakeRequest &request) { return authenticatedUser(request); },
          [this] { return now(); })
    , m_assessmentPlans(
          service, m_sync, [this](const FakeRequest &request) { return authenticatedUser(request); }, [this] { return now(); },
          importTypes())
    , m_behaviorDrafts(
          service, m_sync, m_outputs, m_vision, [this](const FakeRequest &request) { return authenticatedUser(request); },
          [this] { return now(); })
{
    // Moving one evidence item to other slots is checked and kept by the slots.
    m_evidenceReview.setSlotOverrideHook(
        {[this](const QString &userId, const QString &evidenceId, const QStringList &keys) {
             // The check comes as a function of its own, apart from the write below, so that a
             // refusal can be answered before anything is changed.
             return m_recordSlots.checkSlotOverride(userId, evidenceId, keys);
         },
         [this](const QString &userId, const QString &evidenceId, const QStringList &keys) {
             m_recordSlots.setSlotOverride(userId, evidenceId, keys);
         }});
    // Records whose text arrives by sync are extracted unasked.
    m_sync.setTextArrivedHook([this](const QString &userId, const QString &recordId) {
        m_extractions.extractOnArrival(userId, recordId);
    });
    // Every job answers only the account that started it.
    m_vision.setAuthenticate([this](const FakeRequest &request) { return authenticatedUser(request); });
    // Comes last, when the feature states are built and their hooks are set.
    installRoutes();
}

void DevServiceState::installRoutes()
{
    m_service.onJson("GET", QStringLiteral("/health"), 200, Json{{"status", "ok"}});
    m_service.on("GET", QStringLiteral("/config"), [this](const FakeRequest &) {
        // Asked on each request, because the feed's links depend on the base URL the service has
        // at that moment. Without an update feed the answer says that the program is up to date.
        const Json windows = m_updateFeed ? m_updateFeed->windowsFeed(m_service.baseUrl()) : DevUpdateFeed::upToDateFeed();
        // The dots are part of the key names: "account.purge_grace_days" is one flat key, not an
        // object within an object.
        Json config{{"account.purge_grace_days", accountPurgeGraceDays},
                    {"trash_retention_days", trashRetentionDays},
                    {"retention.audio_purge", "next_feb_end"},
                    {"record.slots_enabled", m_recordSlotsEnabled},
                    {"desktop.update", Json{{"windows", windows}}}};
        // The key is absent, not null, when no interval was set.
        if (m_statusPollIntervalSeconds)
            config["status_poll_interval_seconds"] = *m_statusPollIntervalSeconds;
        return FakeResponse::json(200, Json{{"config", config}});
    });
    m_service.on("GET", QStringLiteral("/downloads/{name}"), [this](const FakeRequest &r) {
        // The name in the path is only compared with the feed's installer name and never used to
        // build a path; the file opened is the one the feed names.
        if (!m_updateFeed || r.params.value(QStringLiteral("name")) != m_updateFeed->installerFileName())
            return failure(404, "not_found", QStringLiteral("파일을 찾지 못했어요."));
        QFile installer(m_updateFeed->installerPath);
        if (!installer.open(QIODevice::ReadOnly))
            return failure(404, "not_found", QStringLiteral("파일을 찾지 못했어요."));
        // In pieces with pauses, so that the program's progress shows.
        FakeResponse answer = FakeResponse::text(200, {}, "application/octet-stream");
        // The length is taken from the file as a whole, since the body itself is handed over in
        // chunks.
        answer.streamedLength = installer.size();
        constexpr qint64 pieceBytes = 64 * 1024;
        // The whole file is read into memory before the answer starts. A file of 150 KiB becomes
        // pieces of 64, 64 and 22 KiB, the first without a pause and the others with one.
        while (!installer.atEnd())
            answer.chunks.append(FakeChunk{answer.chunks.isEmpty() ? 0 : 20, installer.read(pieceBytes)});
        // An empty installer yields no chunk at all, so it is answered as an ordinary empty body.
        if (answer.chunks.isEmpty())
            return FakeResponse::text(200, {}, "application/octet-stream");
        return answer;
    });
    // The AI formats and a minimal catalogue, so that a newcomer's sign-in
    // bootstraps against this service.
    m_service.onJson("GET", QStringLiteral("/formats"), 200, DevAiSummaries::formats());
    m_service.on("GET", QStringLiteral("/catalog/config"), [this](const FakeRequest &r) {
        // The catalogue needs a signed-in user, unlike "/health", "/config", "/formats" and the
        // download, which answer anyone.
        return signedIn(r, [this](const QString &) {
            if (!m_extractions.catalogueAvailable())
                return failure(404, "config_missing", QStringLiteral("서버 설정이 없어요."));
            // Built afresh for each request, so the minimum version added below never stays behind
            // in a shared object.
            Json answer = catalogue();
            if (m_updateFeed && m_updateFeed->catalogMinWindows)
                answer["min_app_version"] = Json{{"windows", json::toStd(*m_updateFeed->catalogMinWindows)}};
            return FakeResponse::json(200, answer);
        });
    });
    m_service.on("POST", QStringLiteral("/auth/signup/start"), [this](const FakeRequest &r) { return startSignup(r); });
    m_service.on("POST", QStringLiteral("/auth/signup/verify"), [this](const FakeRequest &r) { return verifySignup(r); });
    m_service.on("POST", QStringLiteral("/auth/login"), [this](const FakeRequest &r) { return login(r); });
    m_service.on("POST", QStringLiteral("/auth/refresh"), [this](const FakeRequest &r) { return refresh(r); });
    m_service.on("POST", QStringLiteral("/auth/logout"), [this](const FakeRequest &r) { return logout(r); });
    m_service.on("GET", QStringLiteral("/me"), [this](const FakeRequest &r) { return me(r); });
    m_service.on("POST", QStringLiteral("/auth/password-reset/request"),
                 [this](const FakeRequest &r) { return requestPasswordReset(r); });
    m_service.on("POST", QStringLiteral("/auth/password-reset/confirm"),
                 [this](const FakeRequest &r) { return confirmPasswordReset(r); });
    m_service.on("POST", QStringLiteral("/me/delete"), [this](const FakeRequest &r) { return deleteAccount(r); });
    m_service.on("POST", QStringLiteral("/auth/password/change"), [this](const FakeRequest &r) {
        // Capturing the request by reference works because signedIn() calls the handler before it
        // returns. A handler that kept the lambda for later would be left with a dangling
        // reference.
        return signedIn(r, [this, &r](const QString &user) { return changePassword(user, r); });
    });
    m_service.on("POST", QStringLiteral("/diagnostics/report"), [this](const FakeRequest &r) {
        return signedIn(r, [this, &r](const QString &user) { return reportProblem(user, r); });
    });
    m_service.on("POST", QStringLiteral("/sync"), [this](const FakeRequest &r) {
        return signedIn(r, [this, &r](const QString &user) { return m_sync.sync(user, r); });
    });
    // "/conflicts/count" before "/conflicts/{id}", which would match it too.
    m_service.on("GET", QStringLiteral("/conflicts/count"), [this](const FakeRequest &r) {
        return signedIn(r, [this](const QString &user) { return m_sync.conflictCount(user); });
    });
    m_service.on("GET", QStringLiteral("/conflicts"), [this](const FakeRequest &r) {
        return signedIn(r, [this, &r](const QString &user) { return m_sync.conflictPage(user, r); });
    });
    m_service.on("GET", QStringLiteral("/conflicts/{id}"), [this](const FakeRequest &r) {
        return signedIn(r, [this, &r](const QString &user) {
            return m_sync.conflictDetail(user, r.params.value(QStringLiteral("id")));
        });
    });
    m_service.on("POST", QStringLiteral("/conflicts/{id}/ack"), [this](const FakeRequest &r) {
        return signedIn(r, [this, &r](const QString &user) {
            return m_sync.acknowledgeConflict(user, r.params.value(QStringLiteral("id")));
        });
    });
}

// Checks one request on the spot and passes the user id on, whereas the free signedIn() of
// DevRoutes wraps a handler for later use. The handler does not run without a valid token.
FakeResponse DevServiceState::signedIn(const FakeRequest &request,
                                       const std::function<FakeResponse(const QString &userId)> &handler) const
{
    const auto userId = authenticatedUser(request);
    if (!userId)
        return failure(401, "unauthorized", QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
    return handler(*userId);
}

FakeResponse DevServiceState::startSignup(const FakeRequest &request)
{
    const auto fields = textFields(request, {"email"});
    if (!fields)
        return invalidBody();
    const QString email = normalisedEmail(fields->value(QStringLiteral("email")));
    // Length is tested before the form, so an overlong address gives "validation_error" and not
    // "invalid_email".
    if (email.size() > maxEmailLength)
        return invalidBody();
    if (!looksLikeEmail(email))
        return failure(422, "invalid_email", QStringLiteral("이메일 주소를 확인해 주세요."));
    // Deleted accounts keep their entry in this table, so their address still counts as taken.
    if (m_accountIdByEmail.contains(email))
        return failure(409, "email_taken", QStringLiteral("이미 가입된 이메일이에요."));
    const QDateTime started = now();
    const auto last = m_lastSignupStart.constFind(email);
    // After a start at 12:00:00 another at 12:00:09 is refused and one at 12:00:10 goes through.
    // Refused attempts do not reach the insert below, so they do not prolong the wait.
    if (last != m_lastSignupStart.constEnd() && started < last->addSecs(signupStartIntervalSecs))
        return failure(429, "too_many_requests", QStringLiteral("잠시 후 다시 요청해 주세요."));
    m_lastSignupStart.insert(email, started);
    const QString code = sixDigitCode();
    // Insert replaces an earlier entry for the address, so only the code sent last works.
    m_pendingSignups.insert(email, {code, started.addSecs(signupCodeLifetimeSecs)});
    if (m_mailSink)
        m_mailSink(email, code);
    return FakeResponse::json(200, Json{{"status", "sent"}});
}

FakeResponse DevServiceState::verifySignup(const FakeRequest &request)
{
    const auto fields = textFields(request, {"email", "code", "password"});
    if (!fields)
        return invalidBody();
    const QString email = normalisedEmail(fields->value(QStringLiteral("email")));
    const auto pending = m_pendingSignups.constFind(email);
    // An unknown address, a wrong code and an expired one get the same answer. A code is still
    // good at the exact second it expires.
    if (pending == m_pendingSignups.constEnd() || pending->expiresAt < now()
        || pending->code != fields->value(QStringLiteral("code")).trimmed())
        return failure(400, "invalid_code", QStringLiteral("인증 코드가 맞지 않거나 만료되었어요."));
    const QString password = fields->value(QStringLiteral("password"));
    // Tested while the code is still pending, so a teacher who chose too short a password can try
    // again with the same code.
    if (password.size() < minimumPasswordLength)
        return failure(422, "weak_password", QStringLiteral("비밀번호는 8자 이상이어야 해요."));
    if (m_accountIdByEmail.contains(email))
        return failure(409, "email_taken", QStringLiteral("이미 가입된 이메일이에요."));
    // From here on the sign-up succeeds, and the code is spent before the account is made.
    m_pendingSignups.remove(email);

    Account account;
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.email = email;
    account.displayName = email.section(QLatin1Char('@'), 0, 0);
    setPassword(account, password);
    // Both tables must change together: the address table only holds ids, and login looks the
    // account up by the id it finds there.
    m_accountsById.insert(account.id, account);
    m_accountIdByEmail.insert(email, account.id);
    return sessionFor(account);
}

FakeResponse DevServiceState::login(const FakeRequest &request)
{
    const auto fields = textFields(request, {"email", "password"});
    if (!fields)
        return invalidBody();
    // An unknown address gives an empty id, which no account has, so the lookup below ends in the
    // same refusal as a wrong password.
    const QString id = m_accountIdByEmail.value(normalisedEmail(fields->value(QStringLiteral("email"))));
    const auto account = m_accountsById.constFind(id);
    if (account == m_accountsById.constEnd() || account->deletedAt
        || hashPassword(fields->value(QStringLiteral("password")), account->salt) != account->passwordHash)
        return failure(401, "invalid_credentials", QStringLiteral("이메일 또는 비밀번호가 맞지 않아요."));
    return sessionFor(*account);
}

FakeResponse DevServiceState::refresh(const FakeRequest &request)
{
    const auto fields = textFields(request, {"refresh_token"});
    if (!fields)
        return invalidBody();
    const QString oldToken = fields->value(QStringLiteral("refresh_token"));
    const QString userId = m_userIdByRefreshToken.value(oldToken);
    // A token can outlast the use of its account, so the account is looked at again and not only
    // the token table.
    if (userId.isEmpty() || !m_accountsById.contains(userId) || m_accountsById.value(userId).deletedAt)
        return failure(401, "invalid_refresh_token", QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
    // Refresh tokens rotate: the old one is spent.
    m_userIdByRefreshToken.remove(oldToken);
    // The new token is stored before the answer goes out. A client has to keep it, because sending
    // the old one again now gives 401.
    const QString newToken = QString::fromLatin1(base64Url(randomBytes(32)));
    m_userIdByRefreshToken.insert(newToken, userId);
    // Carries no "user" object, unlike the answer of sessionFor(); a client that needs account
    // data after a refresh asks "/me".
    return FakeResponse::json(200, Json{{"access_token", issueAccessToken(userId).toStdString()},
                                        {"refresh_token", newToken.toStdString()},
                                        {"token_type", "bearer"}});
}

FakeResponse DevServiceState::logout(const FakeRequest &request)
{
    // Signing out answers 204 whatever the body holds, even for a token that is unknown or already
    // spent, so a client can repeat it. Only this one session's refresh token goes; other devices
    // stay signed in.
    if (const auto fields = textFields(request, {"refresh_token"}))
        m_userIdByRefreshToken.remove(fields->value(QStringLiteral("refresh_token")));
    return FakeResponse::empty(204);
}

FakeResponse DevServiceState::me(const FakeRequest &request)
{
    const auto userId = authenticatedUser(request);
    if (!userId)
        return failure(401, "unauthorized", QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
    // operator[] would add an empty account for an unknown id; authenticatedUser() has just found
    // this one, so it does not.
    const Account &account = m_accountsById[*userId];
    return FakeResponse::json(200, Json{{"id", account.id.toStdString()},
                                        {"email", account.email.toStdString()},
                                        {"display_name", account.displayName.toStdString()},
                                        {"school_name", nullptr},
                                        {"password_must_change", account.passwordMustChange},
                                        {"has_mobile_device", false}});
}

FakeResponse DevServiceState::deleteAccount(const FakeRequest &request)
{
    return signedIn(request, [this, &request](const QString &userId) {
        const auto fields = textFields(request, {"password"});
        if (!fields)
            return invalidBody();
        // Taken by reference, because the deletion mark set below must land in the stored account
        // and not in a copy.
        Account &account = m_accountsById[userId];
        if (hashPassword(fields->value(QStringLiteral("password")), account.salt) != account.passwordHash)
            return failure(401, "password_incorrect", QStringLiteral("비밀번호가 맞지 않아요."));
        const QDateTime deletedAt = now().toUTC();
        // The account is marked, not removed. This mark is what login(), refresh() and
        // authenticatedUser() test, so any new way to sign in has to test it too.
        account.deletedAt = deletedAt;
        // Every session of the account ends: its refresh tokens are spent, and
        // its access tokens are refused from now on.
        for (auto it = m_userIdByRefreshToken.begin(); it != m_userIdByRefreshToken.end();) {
            // erase() returns the entry after the removed one, so the iterator may be advanced
            // only when nothing was erased; otherwise entries would be skipped.
            if (it.value() == userId)
                it = m_userIdByRefreshToken.erase(it);
            else
                ++it;
        }
        // "purge_after" is only announced here, 30 days after the deletion: deleted on 1 March, it
        // reads 31 March. Nothing in this method schedules the purge.
        return FakeResponse::json(200, Json{{"deleted_at", deletedAt.toString(Qt::ISODate).toStdString()},
                                            {"purge_after",
                                             deletedAt.addDays(accountPurgeGraceDays).toString(Qt::ISODate).toStdString()}});
    });
}

FakeResponse DevServiceState::sessionFor(const Account &account)
{
    // Each call adds a refresh token beside those the account has already, which lets several
    // devices be signed in at once. Callers that mean to end the other sessions must remove the
    // old tokens before calling.
    const QString refreshToken = QString::fromLatin1(base64Url(randomBytes(32)));
    m_userIdByRefreshToken.insert(refreshToken, account.id);
    return FakeResponse::json(200, Json{{"access_token", issueAccessToken(account.id).toStdString()},
                                        {"refresh_token", refreshToken.toStdString()},
                                        {"token_type", "bearer"},
                                        {"user", {{"id", account.id.toStdString()},
                                                  {"email", account.email.toStdString()},
                                                  {"display_name", account.displayName.toStdString()},
                                                  {"password_must_change", account.passwordMustChange}}}});
}

FakeResponse DevServiceState::requestPasswordReset(const FakeRequest &request)
{
    const auto fields = textFields(request, {"email"});
    if (!fields)
        return invalidBody();
    // The answer is the same for every address, so that accounts cannot be
    // probed through it.
    const QString email = normalisedEmail(fields->value(QStringLiteral("email")));
    // A non-const lookup, as the branch without mail changes the account through this iterator.
    const auto account = m_accountsById.find(m_accountIdByEmail.value(email));
    const bool known = account != m_accountsById.end();
    // Without mail there is no code step: the password is replaced at once by a temporary one,
    // which goes to the sink, and the account is marked to change it. "delivery" tells the client
    // which of the two ways applies, "admin" or "email".
    if (!m_mailEnabled) {
        if (known) {
            const QString password = temporaryPassword();
            setPassword(*account, password);
            account->passwordMustChange = true;
            if (m_temporaryPasswordSink)
                m_temporaryPasswordSink(account->email, password);
        }
        return FakeResponse::json(200, Json{{"delivery", "admin"}});
    }
    if (known) {
        // A new code replaces the account's earlier ones.
        m_pendingResets.removeIf([&](const auto &entry) { return entry.value().accountId == account->id; });
        // The code is the key of the pending resets, and the confirmation sends no address, so two
        // accounts must never share one. A code already in use is drawn again.
        QString code;
        do
            code = sixDigitCode();
        while (m_pendingResets.contains(code));
        m_pendingResets.insert(code, {account->id, now().addSecs(resetCodeLifetimeSecs)});
        if (m_resetMailSink)
            m_resetMailSink(account->email, code);
    }
    return FakeResponse::json(200, Json{{"delivery", "email"}});
}

FakeResponse DevServiceState::confirmPasswordReset(const FakeRequest &request)
{
    const auto fields = textFields(request, {"token", "new_password"});
    if (!fields)
        return invalidBody();
    const QString code = fields->value(QStringLiteral("token")).trimmed();
    // The code alone leads to the account. Blanks around a pasted code were trimmed above, as the
    // stored keys hold digits only.
    const auto pending = m_pendingResets.constFind(code);
    if (pending == m_pendingResets.constEnd() || !m_accountsById.contains(pending->accountId))
        return failure(400, "reset_token_invalid", QStringLiteral("재설정 코드가 올바르지 않아요."));
    // An expired code is dropped when it is first tried, so that try answers "reset_token_expired"
    // and the next one "reset_token_invalid".
    if (pending->expiresAt < now()) {
        m_pendingResets.erase(pending);
        return failure(400, "reset_token_expired", QStringLiteral("재설정 코드의 사용 기간이 지났어요."));
    }
    // The same rule as at sign-up; the code stays usable for another try.
    const QString password = fields->value(QStringLiteral("new_password"));
    if (password.size() < minimumPasswordLength)
        return failure(422, "weak_password", QStringLiteral("비밀번호는 8자 이상이어야 해요."));
    // A copy, because the entry "pending" points to is removed below while the id is still needed
    // for the refresh tokens.
    const QString accountId = pending->accountId;
    Account &account = m_accountsById[accountId];
    setPassword(account, password);
    account.passwordMustChange = false;
    // The code is spent, and every device signs in again with the new password.
    m_pendingResets.removeIf([&](const auto &entry) { return entry.value().accountId == accountId; });
    m_userIdByRefreshToken.removeIf([&](const auto &entry) { return entry.value() == accountId; });
    return FakeResponse::json(200, Json{{"status", "ok"}});
}

void DevServiceState::setPassword(Account &account, const QString &password)
{
    // A fresh salt for each new password, set before the hash that depends on it. The two always
    // change together, as an old hash cannot be checked with a new salt.
    account.salt = randomBytes(16);
    account.passwordHash = hashPassword(password, account.salt);
}

// Connects a recording service to the accounts, the sync store and the job registry by setting its
// callbacks. They hold this object, and some functions kept by m_vision and m_behaviorDrafts hold
// a pointer to the recording service, so neither may be destroyed while the other can still call
// it.
void DevServiceState::serveRecordings(FakeRecordingService &recordings)
{
    recordings.setAcceptAllSessions(true);
    recordings.statusExtras = [this](const FakeRequest &request, Json &status) {
        // The speakers go first, as they may change the status that the transcript step then
        // reads.
        m_speakers.addToRecordingStatus(request, status);
        fillRecordingTranscript(request, status);
    };
    recordings.setAutoAdvance(true);
    recordings.setOptionsStep(true);
    // A session's jobs live in the one job registry, as far along as the
    // session's status last told.
    recordings.onJobStarted = [this, recordings = &recordings](const FakeRequest &request, const QString &jobId,
                                                                const QString &sessionId, const QString &purpose) {
        // The job registry keeps no state of its own for such a job but asks the recording service
        // by session id, so job and session cannot tell different stories. The job is tied to the
        // account that made the request.
        m_vision.addLiveJob(jobId, purpose, QStringLiteral("session"), sessionId,
                            [recordings, sessionId] { return recordings->sessionJobStatus(sessionId); },
                            authenticatedUser(request));
    };
    recordings.suggestTopics = [](const QString &text) { return DevTopicSuggestions::topicsFor(text); };
    // The topics the teacher chose become the session's own, and the next
    // pull carries them to every device.
    recordings.onOptionsPosted = [this](const FakeRequest &request, const QString &sessionId, const Json &topics) {
        const std::optional<QString> userId = authenticatedUser(request);
        // Looking the session up under the caller's id keeps one account from changing another's
        // session: a foreign or unknown id finds no row and the callback ends.
        const std::optional<Json> session =
            userId ? m_sync.serviceRow(*userId, QStringLiteral("sessions"), sessionId) : std::nullopt;
        if (!session)
            return;
        // Entries that are not texts are dropped. An empty choice is written too and clears the
        // session's topics.
        Json chosen = Json::array();
        for (const Json &topic : topics)
            if (topic.is_string())
                chosen.push_back(topic);
        m_sync.writeServiceRow(*userId, QStringLiteral("sessions"), sessionId, Json{{"topics", std::move(chosen)}});
        // The kind the teacher chose becomes the record's, as the service
        // files a counselling by it.
        const Json body = request.json();
        // Everything about the kind is optional: when it or the record id is missing, the topics
        // written above stand and the record is left alone.
        const auto kind = body.is_object() ? body.find("counsel_kind") : body.end();
        const auto recordId = session->find("record_id");
        if (kind == body.end() || !kind->is_string() || recordId == session->end() || !recordId->is_string())
            return;
        const std::string chosenKind = kind->get<std::string>();
        // Only these two values pass, so the row can only receive "counsel_student" or
        // "counsel_parent".
        if (chosenKind != "student" && chosenKind != "parent")
            return;
        const QString record = QString::fromStdString(recordId->get<std::string>());
        // The record is looked up first, so that a session naming a record the account does not
        // have writes nothing.
        if (m_sync.serviceRow(*userId, QStringLiteral("records"), record))
            m_sync.writeServiceRow(*userId, QStringLiteral("records"), record, Json{{"kind", "counsel_" + chosenKind}});
    };
    // A report's source record names the digest of its session's recording
    // once the recording is stored.
    m_behaviorDrafts.setAudioDigest([recordings = &recordings](const QString &sessionId) -> std::optional<QString> {
        // Takes the first live recording that has a stored object and a digest. The digest arrives
        // as base64 and leaves as lowercase hexadecimal: 32 bytes go from 44 characters to 64.
        // Without such a recording there is no digest.
        for (const FakeRecordingService::Recording &recording : recordings->liveRecordings(sessionId))
            if (recording.hasObject && !recording.objectSha256.isEmpty())
                return QString::fromLatin1(QByteArray::fromBase64(recording.objectSha256.toLatin1()).toHex());
        return std::nullopt;
    });
    recordings.isCounselSession = [this](const FakeRequest &request, const QString &sessionId) {
        const std::optional<QString> userId = authenticatedUser(request);
        if (!userId)
            return false;
        const std::optional<Json> row = m_sync.serviceRow(*userId, QStringLiteral("sessions"), sessionId);
        if (!row || !row->is_object())
            return false;
        // The row's "pipeline" decides. A request without a valid token, an unknown session and a
        // row without that text all count as no counselling.
        const auto pipeline = row->find("pipeline");
        return pipeline != row->end() && pipeline->is_string() && pipeline->get<std::string>() == "counsel";
    };
}

void DevServiceState::fillRecordingTranscript(const FakeRequest &request, const Json &status)
{
    // Once a recording is transcribed the service writes its transcript to the
    // session, and every device's next pull carries it.
    const auto segments = status.is_object() ? status.find("transcript_segments") : status.end();
    if (segments == status.end() || !segments->is_array() || segments->empty())
        return;
    const std::optional<QString> userId = authenticatedUser(request);
    const QString sessionId = request.params.value(QStringLiteral("id"));
    const std::optional<Json> session =
        userId ? m_sync.serviceRow(*userId, QStringLiteral("sessions"), sessionId) : std::nullopt;
    if (!session || !session->is_object())
        return;
    // A text already stored is left as it is. Status requests repeat, and without this test each
    // of them would write the row again and undo any later change to the transcript.
    const auto stored = session->find("transcript_text");
    if (stored != session->end() && stored->is_string() && !stored->get<std::string>().empty())
        return;
    // One line per segment in the order of the status: "Hello" and "Goodbye" become
    // "Hello\nGoodbye". Segments without a text are skipped, and if none has one, nothing is
    // written, so a later status can still fill the row.
    QStringList lines;
    for (const Json &segment : *segments)
        if (segment.is_object() && segment.contains("text") && segment["text"].is_string())
            lines.append(QString::fromStdString(segment["text"].get<std::string>()));
    if (!lines.isEmpty())
        m_sync.writeServiceRow(*userId, QStringLiteral("sessions"), sessionId,
                               Json{{"transcript_text", lines.join(QLatin1Char('\n')).toStdString()}});
}

// Files an uploaded attachment twice: its contents with the vision extractions and its description
// as an "attachments" row in the sync store. An upload without a valid token leaves no trace in
// either.
void DevServiceState::storeAttachment(const FakeRequest &request, const FakeAttachmentService::Attachment &attachment)
{
    const std::optional<QString> userId = authenticatedUser(request);
    if (!userId)
        return;
    m_visionExtractions.store(*userId, attachment);
    // Taken once, so "server_received_at" and "created_at" agree to the millisecond.
    const std::string receivedAt = now().toUTC().toString(Qt::ISODateWithMs).toStdString();
    m_sync.writeServiceRow(*userId, QStringLiteral("attachments"), attachment.id,
                           Json{{"record_id", attachment.recordId.toStdString()},
                                {"kind", attachment.kind.toStdString()},
                                {"content_type", attachment.contentType.toStdString()},
                                {"size_bytes", attachment.sizeBytes},
                                {"sha256", attachment.sha256.toStdString()},
                                {"original_filename", attachment.originalFilename.toStdString()},
                                {"ord", attachment.ord},
                                {"status", "stored"},
                                {"server_received_at", receivedAt},
                                {"created_at", receivedAt},
                                {"purged", false}});
}

QDateTime DevServiceState::now() const
{
    // The one clock for code lifetimes, deletions and receipt times, which a caller can replace
    // through the options. Access tokens do not use it; they are issued and checked by the system
    // clock.
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

// Returns false when no account has the address. Only the flag changes; the password and the
// sessions stay.
bool DevServiceState::setPasswordMustChange(const QString &email, bool mustChange)
{
    const QString id = m_accountIdByEmail.value(normalisedEmail(email));
    const auto account = m_accountsById.find(id);
    if (account == m_accountsById.end())
        return false;
    account->passwordMustChange = mustChange;
    return true;
}

FakeResponse DevServiceState::changePassword(const QString &userId, const FakeRequest &request)
{
    const auto fields = textFields(request, {"current_password", "new_password"});
    if (!fields)
        return invalidBody();
    Account &account = m_accountsById[userId];
    // The current password is asked for even though the caller is signed in, and it is tested
    // before the new one, so a request wrong in both ways answers "current_password_invalid".
    if (hashPassword(fields->value(QStringLiteral("current_password")), account.salt) != account.passwordHash)
        return failure(401, "current_password_invalid", QStringLiteral("지금 비밀번호가 맞지 않아요."));
    const QString newPassword = fields->value(QStringLiteral("new_password"));
    if (newPassword.size() < minimumPasswordLength)
        return failure(422, "password_too_short", QStringLiteral("비밀번호는 8자 이상이어야 해요."));
    setPassword(account, newPassword);
    account.passwordMustChange = false;
    // Every other device signs in again with the new password.
    m_userIdByRefreshToken.removeIf([&](const auto &entry) { return entry.value() == userId; });
    // Has to follow the removal above, which takes the caller's own refresh token as well. Issued
    // earlier, the new token would be removed with the rest and the caller signed out too.
    return sessionFor(account);
}

// Writes a JWT by hand: header and payload as base64url JSON joined by '.', then the HMAC-SHA256
// of exactly that text as the third part. authenticatedUser() computes the same over the parts it
// receives, so the two methods must change together.
QString DevServiceState::issueAccessToken(const QString &userId) const
{
    // The real time, not now(), to match the expiry test in authenticatedUser(). With only one of
    // them on a replaceable clock, tokens could seem expired at once or not expire at all.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray header = base64Url(json::dump(Json{{"alg", "HS256"}, {"typ", "JWT"}}));
    const QByteArray payload = base64Url(json::dump(Json{{"sub", userId.toStdString()},
                                                         {"iat", now},
                                                         {"exp", now + accessTokenLifetimeSecs}}));
    const QByteArray signingInput = header + '.' + payload;
    const QByteArray signature = QMessageAuthenticationCode::hash(signingInput, m_signingKey, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

// Returns the user id of a valid access token, else nothing, without saying why. It checks in turn
// the header's form, the signature, the payload's types, the expiry and the account. As issued
// tokens are not stored, whatever should end them early has to be tested here.
std::optional<QString> DevServiceState::authenticatedUser(const FakeRequest &request) const
{
    const QByteArray authorization = request.header("authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    // Skips the 7 characters of "Bearer ". A token with more or fewer than two dots is turned away
    // before its parts are indexed below.
    const QList<QByteArray> parts = authorization.mid(7).split('.');
    if (parts.size() != 3)
        return std::nullopt;
    // The signature covers the parts as they were sent, before decoding. The key is drawn when
    // this object is made, so tokens from an earlier run fail here and the client has to sign in
    // again.
    const QByteArray expected = base64Url(QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], m_signingKey,
                                                                          QCryptographicHash::Sha256));
    if (expected != parts[2])
        return std::nullopt;
    // Read only after the signature matched. The types are still checked, because get() throws on
    // a value of another type.
    const auto payload = json::tryParse(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding));
    if (!payload || !payload->is_object() || !payload->contains("sub") || !(*payload)["sub"].is_string()
        || !payload->contains("exp") || !(*payload)["exp"].is_number_integer())
        return std::nullopt;
    // With "exp" 1900 the token still works at second 1900 and is refused from 1901 on.
    if ((*payload)["exp"].get<qint64>() < QDateTime::currentSecsSinceEpoch())
        return std::nullopt;
    const QString userId = QString::fromStdString((*payload)["sub"].get<std::string>());
    // A signature stays valid after its account is deleted, so the account's own mark decides
    // last. Callers may rely on the returned id being in m_accountsById.
    const auto account = m_accountsById.constFind(userId);
    if (account == m_accountsById.constEnd() || account->deletedAt)
        return std::nullopt;
    return userId;
}

QByteArray DevServiceState::hashPassword(const QString &password, const QByteArray &salt) const
{
    // PBKDF2 with 20,000 rounds and a 32-byte result. Neither number is stored with the account,
    // so changing one makes the hashes already held fail to match.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, 20'000, 32);
}

// Checks the whole body before anything is kept, so a refused report leaves nothing behind.
// Accepted ones are added to m_problemReports and then passed to the sink if there is one.
FakeResponse DevServiceState::reportProblem(const QString &userId, const FakeRequest &request)
{
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return invalidBody();
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = body->find(key);
        if (it == body->end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const std::optional<QString> message = text("message");
    const std::optional<QString> platform = text("platform");
    const auto recent = body->find("recent");
    // A message of blanks alone is refused, but an accepted one is kept untrimmed, and the length
    // limit counts its blanks too. "recent" must be sent, though it may be an empty list.
    if (!message || message->trimmed().isEmpty() || message->size() > maxProblemReportLength || !platform
        || recent == body->end() || !recent->is_array())
        return invalidBody();
    for (const Json &record : *recent)
        if (!record.is_object())
            return invalidBody();
    // The version may be left out, but when sent it must be a text; an explicit null is refused.
    const auto version = body->find("app_version");
    if (version != body->end() && !version->is_string())
        return invalidBody();

    DevProblemReport report;
    // The first 8 characters of a UUID come before its first hyphen, so the id is "RPT-" and eight
    // uppercase hexadecimal digits, such as "RPT-1A2B3C4D".
    report.id = QStringLiteral("RPT-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    report.userId = userId;
    report.message = *message;
    report.platform = *platform;
    report.appVersion = text("app_version");
    report.recent = *recent;
    m_problemReports.append(report);
    if (m_problemReportSink)
        m_problemReportSink(report);
    return FakeResponse::json(200, Json{{"report_id", report.id.toStdString()}});
}

} // namespace norvash::fake
