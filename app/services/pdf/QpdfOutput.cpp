/*
 * Serialises a QPDF document into a QByteArray by giving libqpdf's writer a pipeline whose write
 * step appends to that array.
 */
#include "services/pdf/QpdfOutput.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace norvash {

namespace {

// The end of the writer's pipeline: everything it writes lands in `target`.
class QPDF_DLL_CLASS ByteArrayPipeline final : public Pipeline {
public:
    explicit ByteArrayPipeline(QByteArray &target) : Pipeline("bytes", nullptr), m_target(target) {}

    void write(unsigned char const *data, size_t length) override
    {
        m_target.append(reinterpret_cast<const char *>(data), qsizetype(length));
    }
    void finish() override {}

private:
    QByteArray &m_target;
};

} // namespace

QByteArray writeQpdfToBytes(QPDF &document, qsizetype expectedSize)
{
    QByteArray bytes;
    // An eighth plus 4 KB of slack lets output slightly larger than expected fit without regrowth:
    // 800,000 expected bytes reserve 904,096.
    bytes.reserve(expectedSize + expectedSize / 8 + 4096);
    ByteArrayPipeline output(bytes);
    QPDFWriter writer(document);
    writer.setOutputPipeline(&output);
    writer.write();
    return bytes;
}

} // namespace norvash
