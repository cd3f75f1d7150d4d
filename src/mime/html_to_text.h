// html_to_text: the program's one plain-text rendering of HTML, used for the text alternative of
// outgoing mail, the body text of HTML-only messages, ticket intake, the AI and MCP consumers
// and the template checks. Deliberately not an HTML parser: one left-to-right pass with a small
// tag scanner and a line writer that knows paragraphs, line breaks, lists, table rows,
// quotations, links and image alternative texts; everything else is dropped, so it never fails.
// Lines are joined with LF; there is no CR and no final line end. Pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvelle::mime {

std::string html_to_text(std::string_view html);

// Replaces the character references &lt; &gt; &quot; &apos; &amp; &nbsp; (as a plain space)
// and numeric ones (&#65; &#x41;) that end with ";"; everything else stays as written.
std::string decode_entities(std::string_view text);

// The value of an attribute in the text of one tag (what lies between "<" and ">"), entities
// decoded; the name matches without regard to ASCII case and only after white space.
std::optional<std::string> attribute_value(std::string_view tag, std::string_view name);

}  // namespace torvelle::mime
