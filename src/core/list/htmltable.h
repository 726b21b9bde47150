#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace vandrel {

// The text of an HTML page the way a reader sees it, for finding addresses:
// the cells of its table rows, and all its text outside tags.
//
// A small reader of our own: the core links Qt Core and libcurl only, and
// Qt Core reads no HTML. It knows what a page of proxies needs: tags and
// their quoted attributes (skipped), comments, <script> and <style> (whose
// content is no text), rows (<tr>, ended by the next <tr>, </tr> or the end
// of a table) and cells (<td>, <th>, ended by the next cell or the row's
// end), and the character references of Latin-1 (&amp;, &nbsp;, &#58;,
// &#x3a; ...). Bytes beyond ASCII stay as they are.
struct HtmlText
{
    // Every row that has cells, each cell's text trimmed of blanks.
    QList<QList<QByteArray>> rows;
    // The text outside tags, each tag read as a space.
    QByteArray text;
};

HtmlText readHtmlText(QByteArrayView page);

} // namespace vandrel
