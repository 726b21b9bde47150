#include "core/list/streamlist.h"

#include "core/list/fields.h"
#include "core/list/listfile.h"
#include "core/list/looselist.h"

#include <QIODevice>

#include <new>

namespace vandrel {

namespace {

// Each read takes up to this much more of the stream.
constexpr qsizetype StreamChunk = qsizetype(1) << 20;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Whether the start of a line, the rest of which is still to come, can make
// a good line: an endless line is refused once it cannot.
bool couldBecomeGood(QByteArrayView partial)
{
    const qsizetype tab = partial.indexOf('\t');
    if (tab < 0)
        return partial.size() <= ProxyTable::MaxHostAndPort;
    const qsizetype portEnd = partial.indexOf('\t', tab + 1);
    if (portEnd >= 0)
        return true; // the fields after the port are any text
    const QByteArray port = partial.sliced(tab + 1).toByteArray();
    return IsInteger(port) || IsInteger(port + '0');
}

// Checks the complete lines of `text` from `pos` on; false at the first bad
// one, or at an unfinished one that cannot become good. `pos` is left at the
// start of the first line not yet complete.
bool checkLines(QByteArrayView text, qsizetype &pos, bool final)
{
    while (pos < text.size()) {
        qsizetype stop = pos;
        while (stop < text.size() && text[stop] != '\n' && text[stop] != '\r' && text[stop] != '\0')
            ++stop;
        if (stop < text.size() && text[stop] == '\0')
            return false;
        if (stop == text.size() && !final)
            return couldBecomeGood(text.sliced(pos)); // the rest of the line is still to come
        QByteArrayView line = text.sliced(pos, stop - pos);
        if (pos == 0 && line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
        if (!isListOrLooseLine(line))
            return false;
        // A line break of two bytes parts here as an empty line, which is
        // blank and so good.
        pos = stop + 1;
    }
    return true;
}

} // namespace

bool isListOrLooseLine(QByteArrayView line)
{
    if (line.contains('\0'))
        return false;
    if (splitListLine(line))
        return true;
    qsizetype first = 0;
    while (first < line.size() && isBlank(line[first]))
        ++first;
    if (first == line.size() || line[first] == '#')
        return true;
    return !line.contains('\t') && parseLooseLine(line);
}

ProxyTable readProxyStream(QIODevice &device, const QString &name)
{
    const auto failRead = [&] {
        throw ListFileError(QStringLiteral("Can not read %1: %2").arg(name, device.errorString()));
    };
    QByteArray bytes;
    try {
        qsizetype checked = 0;
        bool good = true;
        for (;;) {
            const qsizetype filled = bytes.size();
            bytes.resize(filled + StreamChunk);
            const qint64 got = device.read(bytes.data() + filled, StreamChunk);
            if (got < 0)
                failRead();
            bytes.resize(filled + qsizetype(got));
            if (got == 0)
                break;
            // A bad line ends the reading: the parse below names it.
            good = checkLines(bytes, checked, false);
            if (!good)
                break;
        }
        if (!good && checked < bytes.size() && !bytes.sliced(checked).contains('\n')
            && !bytes.sliced(checked).contains('\r') && !bytes.sliced(checked).contains('\0')) {
            // An unfinished line that cannot end well: the parse would take
            // it for complete.
            const qsizetype lineNumber = bytes.first(checked).count('\n') + 1;
            throw ListFileError(
                QStringLiteral("%1: Line %2: the line is too long or not a proxy").arg(name).arg(lineNumber));
        }
        bytes.squeeze();
    } catch (const std::bad_alloc &) {
        throw ListFileError(QStringLiteral("%1 is too large to load").arg(name));
    }
    try {
        try {
            return parseProxyList(bytes);
        } catch (const ListFileError &) {
            return parseLooseProxyList(bytes);
        }
    } catch (const ListFileError &e) {
        throw ListFileError(name + QStringLiteral(": ") + e.message());
    }
}

} // namespace vandrel
