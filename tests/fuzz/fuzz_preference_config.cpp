// libFuzzer target for the preference import's own, lighter reading of the same files.
#include "FuzzOracle.h"
#include "LocalTools.h"
#include "PreferenceMigration.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Static, so the list is built once and not for each of the fuzzer's many calls. It mirrors
    // the parser's messages: a text changed or added there must be changed here too, or the check
    // for unknown errors fails.
    static const QStringList errors{
        QStringLiteral("配置文件为空或超过 8 MiB。"),
        QStringLiteral("配置不是有效的 JSON 对象。"),
        QStringLiteral("配置包格式、版本或元数据不受支持。"),
        QStringLiteral("配置包用途与内容不一致。"),
        QStringLiteral("仅支持旧 schema 1 本机配置；结构或版本不受支持。"),
        QStringLiteral("分享配置含未知字段，请使用受支持的旧版本配置。"),
        QStringLiteral("作息片段格式无效。"),
        QStringLiteral("快捷方式片段格式无效。"),
        QStringLiteral("文件没有可采用的陪伴偏好；本入口不恢复其它资料。"),
        QStringLiteral("旧陪伴偏好字段或桌宠缩放值无效。"),
        QStringLiteral("旧陪伴偏好含未知字段、错误类型或不受支持的值。"),
    };
    static const QStringList formats{QStringLiteral("旧本机配置"), QStringLiteral("旧个人备份"), QStringLiteral("旧分享配置")};

    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString format;
    QString excluded;
    QString error;
    const QJsonObject settings = PreferenceMigration::parse(bytes, &format, &excluded, &error);
    expect(settings.isEmpty() != error.isEmpty(), "exactly one of settings and error");
    if (settings.isEmpty()) {
        expect(errors.contains(error), "unknown error text", error);
        // A failed parse must not leave a label behind, even when it had recognised the format
        // before it failed.
        expect(format.isEmpty() && excluded.isEmpty(), "labels set on failure");
    } else {
        expect(settings.size() == 8 && LocalTools::validImportedSettings(settings), "settings the store refuses");
        expect(formats.contains(format), "unknown format", format);
        // Either the pet scale stands alone, or a full-width semicolon follows it. Testing the
        // bare prefix would also accept a longer name that merely begins with the same characters.
        expect(excluded == QStringLiteral("桌宠缩放") || excluded.startsWith(QStringLiteral("桌宠缩放；")),
               "excluded list does not start with the pet scale", excluded);
    }
    QString format2;
    QString excluded2;
    QString error2;
    // Fresh strings take the second run's output, so a label the parser forgot to write cannot
    // pass by holding the first run's value.
    expect(PreferenceMigration::parse(bytes, &format2, &excluded2, &error2) == settings && format2 == format
               && excluded2 == excluded && error2 == error,
           "same bytes, different result");
    return 0;
}
