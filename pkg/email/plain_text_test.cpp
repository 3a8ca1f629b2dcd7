/*
 * Converts one e-mail that mixes the cases of the converter and compares the complete text, so a
 * stray or missing blank line fails too.
 */
#include "pkg/email/plain_text.h"

#include <gtest/gtest.h>

namespace korvane::email {
namespace {

TEST(PlainTextTest, FollowsTheDocumentLineByLine) {
  // Covers a hidden preheader, a bold word inside a paragraph, the three kinds of link, a line
  // break, a rule, a list and a script.
  std::string html = R"(<!DOCTYPE html><html><head><title>T</title><style>p { color: red; }</style></head>
<body><div class="preheader">hidden preview</div>
<div class="card">
<h1>Sign in</h1>
<p>Here is your code for <strong>Korvane</strong>:</p>
<div class="code-box"><span>123456</span></div>
<p>Click <a href="https://x.test/a?b=1&amp;c=2">Sign In</a> now.</p>
<p>Same <a href="https://x.test">https://x.test</a></p>
<p>Mail <a href="mailto:help@x.test">help@x.test</a><br>after break</p>
<hr>
<ul><li>one</li><li>two</li></ul>
<script>alert(1)</script>


</div></body></html>)";
  // "one" follows "---" directly, because a rule adds no blank line. The blank line after "two" is
  // lost to the final trim.
  EXPECT_EQ(HTMLToPlainText(html),
            "Sign in\n"
            "\n"
            "Here is your code for\n"
            "Korvane\n"
            ":\n"
            "\n"
            "123456\n"
            "\n"
            "Click\n"
            "Sign In\n"
            "https://x.test/a?b=1&c=2\n"
            "now.\n"
            "\n"
            "Same\n"
            "https://x.test\n"
            "\n"
            "Mail\n"
            "help@x.test\n"
            "\n"
            "after break\n"
            "\n"
            "---\n"
            "one\n"
            "\n"
            "two");
}

}  // namespace
}  // namespace korvane::email
