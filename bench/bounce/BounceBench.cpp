// bounce_bench [folder] [--verbose] [--rounds N]
// Classifies every .eml file of the folder as the response-mailbox reader does (its first 3000 bytes followed
// by CR LF, a fresh component for each message) and prints the number of messages classified per second beside
// the target, with the sizes and line ends of the corpus the figure rests on. After each round a fresh
// process (bounce_first_call) loads the component from the program folder as mailsift does and classifies
// one message of the corpus (a different one each round), timed from the call that loads the library to the
// return of the classification with the same clock as the rounds: what every mailsift run pays before its
// first verdict; the median of these first calls is printed beside the warm rate. Without a folder it writes the
// corpus first with make_corpus.py (mail of many server families and shapes, sized like a real return-path
// mailbox) into a folder of its own under the temporary folder, removed when it ends. Each round takes the messages in
// a new shuffled order, so no cache is warm from the text before as it would be in a fixed order. In each round, the
// phrase-list search alone runs over the same texts both ways, in an order that rotates from round to round: one pass
// for all lists against one search per phrase (each list in table order), both required to pick the same entry.
// Printed: each round, the median rate, the median of the per-round ratios, the rates per CPU second (the machine is
// shared) and the load average.
#include "bench/BenchFigures.h"
#include "bounce/BounceTables.h"
#include "bounce/PhraseIndex.h"
#include "bounce/TarnletBounce.h"
#include "bounce/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Messages per second the classifier is to reach.
constexpr double targetRate = 110000;

using PhraseList = std::span<const std::string_view>;

const PhraseList phraseTables[] = {
    bounce::generalBouncePhrases,
    bounce::autoReplyBodyPhrases,
    bounce::autoReplySubjectPhrases,
    bounce::challengePhrases,
    bounce::spamRejectPhrases,
    bounce::senderBlockedPhrases,
    bounce::quotaPhrases,
    bounce::unsubscribeSubjectPhrases,
    bounce::unsubscribeBodyPhrases,
    bounce::virusPhrases,
    bounce::temporaryFailurePhrases,
    bounce::noSuchUserPhrases,
    bounce::delayPhrases,
};

// Entry by entry: the text folded once (with its byte pairs when long), then one search per entry of each list in
// table order; the first entry found wins.
struct PerPhraseSearch
{
    std::vector<std::vector<std::string>> lists;

    PerPhraseSearch()
    {
        for (const PhraseList list : phraseTables) {
            std::vector<std::string>& folded = lists.emplace_back();
            for (std::size_t i = 0; i < list.size() && !list[i].empty(); ++i)
                folded.push_back(bounce::text::toLower(list[i]));
        }
    }
    void firstEntries(std::string_view text, std::vector<std::size_t>& winners) const
    {
        const std::string lowered = bounce::text::toLower(text);
        std::optional<bounce::text::BigramFilter> pairs;
        if (lowered.size() >= 512)
            pairs.emplace(lowered);
        for (const std::vector<std::string>& list : lists) {
            std::size_t i = 0;
            while (i < list.size() &&
                   !((!pairs || pairs->mayContain(list[i])) && lowered.find(list[i]) != std::string::npos))
                ++i;
            winners.push_back(i);
        }
    }
};

// The new way: one pass over the text for all entries of all lists.
struct OnePassSearch
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::unique_ptr<bounce::text::PhraseIndex> index;

    OnePassSearch()
    {
        std::vector<bounce::text::PhraseIndex::Needle> needles;
        for (const PhraseList list : phraseTables) {
            const std::size_t begin = needles.size();
            for (std::size_t i = 0; i < list.size() && !list[i].empty(); ++i)
                needles.push_back({std::string(list[i]), true});
            ranges.emplace_back(begin, needles.size());
        }
        index = std::make_unique<bounce::text::PhraseIndex>(std::move(needles));
    }
    void firstEntries(std::string_view text, std::vector<std::size_t>& winners) const
    {
        const bounce::text::PhraseIndex::Hits hits = index->scan(text);
        for (const auto& [begin, end] : ranges)
            winners.push_back(hits.first(begin, end) - begin);
    }
};

struct Message
{
    std::string name;
    std::string text;
    std::string path;
};

// The deciding tag is the last "Bounce type" line of the log that names a rule.
std::string decisionTag(const std::string& log)
{
    std::string tag = "-";
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find('\n', pos);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        line.erase(0, start);
        if (line.rfind("Bounce type ", 0) == 0 && line.size() > 12 &&
            std::isdigit(static_cast<unsigned char>(line[12])))
            tag = line.substr(12);
        else if (line.rfind("Bounce type: ", 0) == 0)
            tag = line.substr(13);
    }
    return tag;
}

struct Options
{
    std::string folder;
    bool verbose = false;
    int rounds = 0;
};

Options parseArguments(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--rounds" && i + 1 < argc)
            options.rounds = std::atoi(argv[++i]);
        else
            options.folder = arg;
    }
    return options;
}

// Without a folder the corpus is written into a folder of this run's own, removed at its end, so that runs
// side by side neither share nor overwrite one.
class OwnCorpus
{
public:
    OwnCorpus() = default;
    OwnCorpus(const OwnCorpus&) = delete;
    OwnCorpus& operator=(const OwnCorpus&) = delete;
    ~OwnCorpus()
    {
        if (m_folder.empty())
            return;
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

    // `folder` as given, or a fresh folder holding the written corpus; false when that fails.
    bool ensure(std::string& folder)
    {
        if (!folder.empty())
            return true;
        std::string pattern = (std::filesystem::temp_directory_path() / "bounce_bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "cannot make a folder for the corpus from %s\n", pattern.c_str());
            return false;
        }
        m_folder = pattern;
        folder = pattern;
        const std::string command = "python3 '" BOUNCE_CORPUS_SCRIPT "' '" + folder + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot write the corpus: %s\n", command.c_str());
            return false;
        }
        return true;
    }

private:
    std::string m_folder;
};

// The reader hands over the first 3000 characters and a line end.
std::string asHandedOver(std::string text)
{
    text.resize(std::min<std::size_t>(text.size(), 3000));
    return text + "\r\n";
}

// The .eml files of the folder as the reader hands them over, by name; their sizes are printed.
std::optional<std::vector<Message>> loadCorpus(const std::string& folder)
{
    std::vector<Message> messages;
    std::vector<std::size_t> sizes;
    std::size_t crlfFiles = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".eml")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sizes.push_back(text.size());
        crlfFiles += text.find("\r\n") != std::string::npos;
        messages.push_back({entry.path().filename().string(), asHandedOver(std::move(text)), entry.path().string()});
    }
    if (error || messages.empty()) {
        std::fprintf(stderr, "no .eml files in %s\n", folder.c_str());
        return std::nullopt;
    }
    std::sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.name < b.name; });
    std::sort(sizes.begin(), sizes.end());
    std::printf("corpus %s: %zu files, sizes median %zu, 90th percentile %zu, largest %zu bytes; %.0f%% with CR LF\n",
                folder.c_str(),
                sizes.size(),
                sizes[sizes.size() / 2],
                sizes[sizes.size() * 9 / 10],
                sizes.back(),
                100.0 * crlfFiles / sizes.size());
    return messages;
}

// A fresh component for the message, as the reader makes one.
bool classify(const Message& message, std::int32_t& type, std::string& address, std::string* log)
{
    bounce::ITarnletBounce* component = nullptr;
    if (TarnletBounceCreateInstance(bounce::classId, &component) != bounce::sOk)
        return false;
    std::int32_t success = 0;
    component->ExamineMime(message.text, &success);
    component->BounceType(&type);
    component->BounceAddress(&address);
    if (log)
        component->LastErrorText(log);
    component->Release();
    return true;
}

// One line per message: name, type, address and the deciding rule.
bool printVerdicts(const std::vector<Message>& messages)
{
    for (const Message& message : messages) {
        std::int32_t type = 0;
        std::string address;
        std::string log;
        if (!classify(message, type, address, &log)) {
            std::fprintf(stderr, "cannot create the component\n");
            return false;
        }
        std::printf("%s\t%d\t%s\t%s\n",
                    message.name.c_str(),
                    type,
                    address.empty() ? "-" : address.c_str(),
                    decisionTag(log).c_str());
    }
    return true;
}

// Seconds by the clock and of this process's CPU, as a pair of readings.
struct Stopwatch
{
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();

    std::pair<double, double> elapsed() const
    {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
                static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC};
    }
};

// A fresh process's first classification of `file`, the library's load included, and its second one: their
// seconds.
std::optional<std::pair<double, double>> firstCallInFreshProcess(const std::string& file)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string program = PV_BOUNCE_FIRST_CALL;
    std::string path = file;
    char* argv[] = {program.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n = 0; spawned == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    double first = 0;
    double second = 0;
    if (std::sscanf(text.c_str(), "%lf %lf", &first, &second) != 2)
        return std::nullopt;
    return std::pair{first, second};
}

struct Rates
{
    std::vector<double> classified; // messages per second by the clock
    std::vector<double> classifiedCpu; // messages per CPU second
    std::vector<double> onePass; // texts per second
    std::vector<double> perPhrase;
    std::vector<double> searchRatios; // one pass against one search per phrase, per round
    std::vector<double> firstCall; // seconds of a fresh process's load and first classification
    std::vector<double> secondCall; // and of its second, of the same text
};

// Every message once, in the round's order, each by a fresh component.
void classifyRound(const std::vector<const Message*>& order, Rates& rates, std::int64_t& checksum)
{
    const Stopwatch watch;
    for (const Message* message : order) {
        std::int32_t type = 0;
        std::string address;
        classify(*message, type, address, nullptr);
        checksum += type + static_cast<std::int64_t>(address.size());
    }
    const auto [wall, cpu] = watch.elapsed();
    rates.classified.push_back(order.size() / wall);
    rates.classifiedCpu.push_back(order.size() / cpu);
}

// The phrase-list search alone over the round's texts, both ways, the first in turn first. True when both
// find the same entries.
bool searchRound(const std::vector<const Message*>& order,
                 int round,
                 const PerPhraseSearch& perPhrase,
                 const OnePassSearch& onePass,
                 Rates& rates)
{
    std::vector<std::size_t> winners[2];
    double seconds[2] = {};
    for (int turn = 0; turn < 2; ++turn) {
        const int side = bench::sideAt(round, turn, 2);
        const Stopwatch watch;
        for (const Message* message : order) {
            if (side == 0)
                onePass.firstEntries(message->text, winners[side]);
            else
                perPhrase.firstEntries(message->text, winners[side]);
        }
        seconds[side] = watch.elapsed().first;
    }
    rates.onePass.push_back(order.size() / seconds[0]);
    rates.perPhrase.push_back(order.size() / seconds[1]);
    rates.searchRatios.push_back(seconds[1] / seconds[0]);
    return winners[0] == winners[1];
}

// Each round a new shuffle; the classification runs first, then the phrase search both ways.
bool timeRounds(const std::vector<Message>& messages, int rounds)
{
    const PerPhraseSearch perPhrase;
    const OnePassSearch onePass;
    std::vector<const Message*> order;
    for (const Message& message : messages)
        order.push_back(&message);
    std::mt19937 shuffler(20260);
    Rates rates;
    std::int64_t checksum = 0;
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        classifyRound(order, rates, checksum);
        same = searchRound(order, round, perPhrase, onePass, rates) && same;
        const Message& probe = messages[static_cast<std::size_t>(round) * 97 % messages.size()];
        const std::optional<std::pair<double, double>> fresh = firstCallInFreshProcess(probe.path);
        if (!fresh) {
            std::fprintf(stderr, "the fresh process did not classify %s\n", probe.path.c_str());
            return false;
        }
        rates.firstCall.push_back(fresh->first);
        rates.secondCall.push_back(fresh->second);
        std::printf(
            "round %2d (load %s): %.0f messages/s (%.0f per CPU second); phrase search one pass %.0f "
            "texts/s, one search per phrase %.0f texts/s: %.1f times; fresh process: load and first call %.2f ms, "
            "second call %.1f us\n",
            round + 1,
            bench::loadAverage().c_str(),
            rates.classified.back(),
            rates.classifiedCpu.back(),
            rates.onePass.back(),
            rates.perPhrase.back(),
            rates.searchRatios.back(),
            fresh->first * 1e3,
            fresh->second * 1e6);
    }
    const double rate = bench::median(rates.classified);
    std::printf("%d rounds of %zu messages in shuffled order (checksum %lld): median %.0f messages per second, "
                "%.0f per CPU second\n",
                rounds,
                messages.size(),
                static_cast<long long>(checksum),
                rate,
                bench::median(rates.classifiedCpu));
    std::printf("  target %.0f/s: %s (%.2f of it by the clock, %.2f per CPU second)\n",
                targetRate,
                rate >= targetRate ? "met" : "NOT met",
                rate / targetRate,
                bench::median(rates.classifiedCpu) / targetRate);
    std::printf(
        "first classification of a fresh process, from the call that loads the library (dlopen, the factory) "
        "to its verdict: median %.2f ms over %d fresh processes, then %.1f us for the second call; warm %.1f us "
        "a message\n",
        bench::median(rates.firstCall) * 1e3,
        rounds,
        bench::median(rates.secondCall) * 1e6,
        1e6 / rate);
    std::printf("all %zu phrase lists over each text: one pass %.0f texts/s, one search per phrase %.0f texts/s; "
                "median of the per-round ratios %.1f; same entries found: %s\n",
                std::size(phraseTables),
                bench::median(rates.onePass),
                bench::median(rates.perPhrase),
                bench::median(rates.searchRatios),
                same ? "yes" : "NO");
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    Options options = parseArguments(argc, argv);
    OwnCorpus written;
    if (!written.ensure(options.folder))
        return 1;
    const std::optional<std::vector<Message>> messages = loadCorpus(options.folder);
    if (!messages)
        return 1;
    if (options.verbose && !printVerdicts(*messages))
        return 1;
    bench::printLoad("at the start");
    // Enough rounds for about 20,000 classifications unless given.
    const int rounds =
        options.rounds > 0 ? options.rounds : static_cast<int>(std::max<std::size_t>(5, 20000 / messages->size()));
    const bool same = timeRounds(*messages, rounds);
    bench::printLoad("at the end");
    return same ? 0 : 1;
}
