#pragma once

#include "core/list/looselist.h"
#include "core/list/proxytable.h"

#include <QByteArrayView>

namespace vandrel {

// How a published page held the entries found in it.
enum class PageForm {
    LooseList, // a loose list (or a list file), read by parseLooseProxyList
    Json,      // a JSON document: objects with "ip" or "host" and "port" members
    Table,     // HTML table rows: the address and the port in cells of their own, or host:port in one
    Text,      // host:port, [v6address]:port and scheme://host:port written anywhere in the text
    Nothing,   // none of these found anything
};

// The entries of a page as published, in the order the page shows them; the
// loose list's forms first, then those of a page of another kind. A page with
// a list form (a JSON answer or a table) gives those entries alone, none
// from its other text (a footer, a link). See findPageEntries.
struct PageEntries
{
    PageForm form = PageForm::Nothing;
    ProxyTable table; // host and port cells (a loose list's TAB lines with their further fields)
};

// Reads `page`, in the order of the forms above: a page that is a loose list
// as a whole is read as one (its lines, its comments); otherwise a JSON
// document by Qt's JSON reader, objects at any depth with an "ip" or "host"
// string member and a "port" member (a number, or a string of digits);
// otherwise the rows of the page's HTML tables (<tr>, cells <td> or <th>,
// text of inner tags joined, character references decoded): a cell that is
// host:port, or a cell with an IPv4 or IPv6 address followed by one with a
// port; otherwise the page's text outside tags, scripts and styles, scanned
// for host:port with a host name with a dot, an IPv4 address or a bracketed
// IPv6 address, optionally after a kind's scheme. Every entry found is
// checked as a loose line is (parseLooseLine); one that fails is skipped.
// Addresses made by scripts are not found, nor host names without a dot in
// text.
PageEntries findPageEntries(QByteArrayView page);

} // namespace vandrel
