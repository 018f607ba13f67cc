// Renderer throughput on a page of the fetch's largest size (3 MB): the user waits for it after a keypress, so it
// must take a small fraction of a second. Also the folding of a plain-text body of that size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/ascii_fold.h"
#include "link/html_text.h"

namespace {

const size_t page_size = 3u << 20;

// A page of the mix real front pages and articles carry: markup-heavy navigation, scripts with comparisons,
// styles, comments, paragraphs with references and UTF-8, lists, tables and many links.
std::string make_page()
{
    std::string page = "<!DOCTYPE html><html><head><meta charset=utf-8><title>Big page &ndash; test</title>"
                       "<style>body{margin:0} a>b{color:red}</style></head><body>\n";
    for (unsigned i = 0; page.size() < page_size - 4096; i++) {
        std::string n = std::to_string(i);
        page +=
            "<div class=\"story\" data-id=\"" + n + "\"><h2><a href=\"/story/" + n +
            ".html\" class=\"headline\">Headline number " + n +
            " &mdash; caf\xC3\xA9 news</a></h2>\n"
            "<p class=\"summary\">The city&rsquo;s council met on Tuesday to discuss the \xE2\x80\x9Cplan\xE2\x80\x9D"
            " for the harbour. Costs rose to &pound;" +
            n +
            "m, a &#8220;modest&#8221; rise of 3&nbsp;%"
            " <span class=\"tag\">Local</span> <a href=\"?page=" +
            n +
            "&amp;s=1\">more</a></p>\n"
            "<!-- story " +
            n +
            " end -->\n"
            "<ul class=\"related\"><li><a href=\"related/" +
            n +
            "\">Related one</a></li>"
            "<li><a href=\"https://other.example/x?id=" +
            n +
            "\">Elsewhere</a></li></ul>\n"
            "<script>if (window.w<640 && n>0) { track('" +
            n +
            "'); }</script>\n"
            "<table><tr><td>Stock</td><td>12.5</td><td>\xE2\x96\xB2 0.3</td></tr></table>\n"
            "<nav><a href=\"/a\">A</a><a href=\"/b\">B</a></nav></div>\n";
    }
    page += "</body></html>\n";
    return page;
}

void BM_HtmlToText3MB(benchmark::State &state)
{
    std::string page = make_page();
    uint32_t links_seen = 0;
    size_t text_size = 0;
    for (auto _ : state) {
        char **links = nullptr;
        uint32_t count = 0;
        char title[256];
        char *text =
            html_to_text(page.c_str(), "https://news.example.com/index.html", &links, &count, title, sizeof title);
        benchmark::DoNotOptimize(text);
        text_size = std::strlen(text);
        links_seen = count;
        for (uint32_t i = 0; i < count; i++)
            std::free(links[i]);
        std::free(links);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
    state.counters["text_bytes"] = static_cast<double>(text_size);
    state.counters["links"] = links_seen;
}
BENCHMARK(BM_HtmlToText3MB)->Unit(benchmark::kMillisecond);

void BM_AsciiFoldUtf8_3MB(benchmark::State &state)
{
    std::string text;
    while (text.size() < page_size)
        text += "Caf\xC3\xA9 M\xC3\xBCnchen \xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D plain ASCII text, "
                "na\xEFve Latin-1 \xF0\x9F\x98\x80 and more words.\n";
    for (auto _ : state) {
        char *folded = ascii_fold_utf8(text.c_str());
        benchmark::DoNotOptimize(folded);
        std::free(folded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AsciiFoldUtf8_3MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
