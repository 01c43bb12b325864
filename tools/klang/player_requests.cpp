// The requests of interrupt EDh: the table by function and subfunction, and what each
// one does to the player.
#include "tools/klang/hex_text.h"
#include "tools/klang/player_core.h"

#include <algorithm>
#include <iterator>

namespace klang {

namespace {

using pc98::FarPtr;
using pc98::Registers;

// The name as the program wrote it, printable: bytes outside ASCII as \xNN.
std::string quoted(std::string_view bytes) {
    // Quotes and backslashes are escaped along with the unprintable bytes, so a name cannot end
    // its own quoting or imitate an escape in the journal: a quote inside it becomes \x22.
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x" + hex2(c);
        }
    }
    return out + "\"";
}

// Works on a copy of the caller's registers: AL takes the error number and carry is set, while AH
// and the other registers go back as they came.
Registers fail(Registers regs, std::uint8_t error) {
    regs.setAl(error);
    regs.carry = true;
    return regs;
}

// Clears carry and nothing else, so a handler that returns values must set its registers after
// calling this.
Registers succeed(Registers regs) {
    regs.carry = false;
    return regs;
}

// The number is written in decimal, unlike the register values in the journal, which are hex.
std::string errorText(std::uint8_t error) {
    return "error " + std::to_string(error);
}

} // namespace

// Builds the reply afresh from the request's registers, so anything a handler had already put into
// the answer's registers is dropped. The name and the queued calls are left alone.
void PlayerCore::refuse(Answer& answer, const pc98::Registers& regs, std::uint8_t error) {
    answer.regs = fail(regs, error);
    answer.result = errorText(error);
}

// Looks up the song entry that ES:BX points to, for playAt and deleteSong. The address joins the
// journal name before the lookup, so a refused request shows it too. On a negative result the
// refusal is already in `answer` and the caller has only to return.
int PlayerCore::entryNamed(const pc98::wire::Request& request, Answer& answer) const {
    answer.name += " " + formatFar(request.regs.esBx());
    const int index = entryAt(request.regs.esBx());
    if (index < 0) {
        refuse(answer, request.regs, ErrNotFound);
    }
    return index;
}

// Queues a call through slot 1 with the current song's number counted from 1 in AL: index 2 is
// sent as 3, and a buffer without a current song (-1) gives 0. Callers must have settled `current`
// and the current buffer first, since both are read here.
void PlayerCore::notifySongChanged(Answer& answer) const {
    Notification call;
    call.slot = 1;
    call.regs.setAh(0x00);
    call.regs.setAl(static_cast<std::uint8_t>(buffer().current + 1));
    answer.calls.push_back(call);
}

// Queues a call through slot 2 with AH 04h. The call says that the contents changed but not how.
void PlayerCore::notifyBufferChanged(Answer& answer) const {
    Notification call;
    call.slot = 2;
    call.regs.setAh(0x04);
    answer.calls.push_back(call);
}

// serve takes the first row that matches, so rows with an exact subfunction must stand before the
// AnySubfunction row of the same function. With AH 16h, AL 01h reaches stepExternalBuffer and AL
// 05h falls through to refuseExternalBuffer; were the catch-all first, it would swallow both.
constexpr PlayerCore::RequestEntry PlayerCore::Requests[] = {
    {0x00, AnySubfunction, "getPlayerVersion", &PlayerCore::getPlayerVersion},
    {0x01, AnySubfunction, "getNotifySlots", &PlayerCore::getNotifySlots},
    {0x04, AnySubfunction, "queryBuffer", &PlayerCore::queryBuffer},
    {0x05, AnySubfunction, "queryBuffer2", &PlayerCore::queryBuffer2},
    {0x06, AnySubfunction, "clearBuffer", &PlayerCore::clearBuffer},
    {0x07, AnySubfunction, "addSong", &PlayerCore::addSong},
    {0x0A, AnySubfunction, "startPlay", &PlayerCore::startPlay},
    {0x0E, AnySubfunction, "playAt", &PlayerCore::playAt},
    {0x10, AnySubfunction, "getPlayState", &PlayerCore::getPlayState},
    {0x13, AnySubfunction, "stopPlay", &PlayerCore::stopPlay},
    {0x16, 0x00, "getExternalBuffer", &PlayerCore::getExternalBuffer},
    {0x16, 0x01, "stepExternalBuffer", &PlayerCore::stepExternalBuffer},
    {0x16, AnySubfunction, "externalBuffer", &PlayerCore::refuseExternalBuffer},
    {0x1F, AnySubfunction, "deleteSong", &PlayerCore::deleteSong},
    {0x20, 0x00, "getPlaybackSetting", &PlayerCore::getPlaybackSetting},
    {0x20, 0x01, "setPlaybackSetting", &PlayerCore::setPlaybackSetting},
    {0x20, AnySubfunction, "playbackSetting", &PlayerCore::refusePlaybackSetting},
};

// Changes AX alone. Like the other queries that skip succeed(), it leaves carry as the caller had
// it, because serve starts the answer from the request's registers.
void PlayerCore::getPlayerVersion(const pc98::wire::Request&, std::uint64_t, Answer& answer) {
    answer.regs.ax = config_.version;
    answer.result = "ax=" + hex4(answer.regs.ax);
}

// Returns two far pointers at once, slot 1 in DS:BX and slot 2 in ES:DX, so the caller's DS and ES
// are both overwritten.
void PlayerCore::getNotifySlots(const pc98::wire::Request&, std::uint64_t, Answer& answer) {
    Registers& out = answer.regs;
    out.ds = layout::Segment;
    out.bx = layout::Slot1;
    out.es = layout::Segment;
    out.dx = layout::Slot2;
    answer.result = "ds:bx=" + formatFar(out.dsBx()) + " es:dx=" + formatFar(out.esDx());
}

// ES:DX is the start of the song table. CX is an offset in the same segment, one byte past the
// last used entry: with two songs it is SongBuffer + 2 * EntrySize + 1.
void PlayerCore::queryBuffer(const pc98::wire::Request&, std::uint64_t, Answer& answer) {
    Registers& out = answer.regs;
    out.es = layout::Segment;
    out.dx = layout::SongBuffer;
    out.cx = static_cast<std::uint16_t>(layout::SongBuffer +
                                        buffer().songs.size() * layout::EntrySize + 1);
    answer.result = "es:dx=" + formatFar(out.esDx()) + " cx=" + hex4(out.cx);
}

void PlayerCore::queryBuffer2(const pc98::wire::Request&, std::uint64_t, Answer& answer) {
    // The entry of the current song, or the buffer's end when there is none.
    const ExternalBuffer& current = buffer();
    // Entries lie one after another from SongBuffer, so an index equal to the song count addresses
    // the place just behind the last one. With three songs and current 1 the offset is SongBuffer
    // + EntrySize; with no current song in an empty buffer it is SongBuffer itself.
    const std::size_t index =
        current.current >= 0 ? static_cast<std::size_t>(current.current) : current.songs.size();
    answer.regs.es = layout::Segment;
    answer.regs.cx = static_cast<std::uint16_t>(layout::SongBuffer + index * layout::EntrySize);
    answer.result = "es:cx=" + formatFar(FarPtr(answer.regs.es, answer.regs.cx));
}

// Empties the current external buffer and stops the player; the other buffers keep their songs.
void PlayerCore::clearBuffer(const pc98::wire::Request& request, std::uint64_t, Answer& answer) {
    ExternalBuffer& current = buffer();
    // The list, its byte total and the current index change together: a total left behind would
    // shrink the room addSong computes, and an old index would point past the list.
    current.songs.clear();
    current.dataBytes = 0;
    current.current = -1;
    state_ = PlayState::Stopped;
    renderBuffer();
    notifyBufferChanged(answer);
    answer.regs = succeed(request.regs);
    answer.result = "ok";
}

// All the checks come before the first change to the buffer, so a refused song leaves the list,
// the byte total and the current song as they were. The order also decides which error wins: a bad
// name is reported before a full buffer, and a full song list before a missing file.
void PlayerCore::addSong(const pc98::wire::Request& request, std::uint64_t, Answer& answer) {
    const Registers& regs = request.regs;
    answer.name += " " + quoted(request.dosName);
    Song song;
    // A name as long as the whole field was not terminated inside it.
    if (request.dosName.size() >= pc98::wire::MaxDosName ||
        !toDirectoryName(request.dosName, song.name)) {
        return refuse(answer, regs, ErrBadName);
    }
    ExternalBuffer& current = buffer();
    // The subtraction is unsigned, so the total is capped first: with a limit of 1000 and 1200
    // bytes already held, the room is 0 and not a huge wrapped number.
    const std::size_t room =
        config_.bufferBytes - std::min<std::size_t>(current.dataBytes, config_.bufferBytes);
    if (current.songs.size() >= config_.bufferSongs) {
        return refuse(answer, regs, ErrFull);
    }
    // Without a host path or a reader there is nothing to load from, and calling an empty reader
    // would throw.
    if (request.hostPath.empty() || !reader_) {
        return refuse(answer, regs, ErrNotFound);
    }
    // The reader gets the remaining room as its limit, so TooLarge means too large for what is
    // left in this buffer. That is why it is answered as a full buffer.
    switch (reader_(request.hostPath, room, song.data)) {
    case LoadResult::NotFound:
        return refuse(answer, regs, ErrNotFound);
    case LoadResult::TooLarge:
        return refuse(answer, regs, ErrFull);
    case LoadResult::Loaded:
        break;
    }
    // The size is checked again here because the reader is supplied from outside, and the byte
    // total must stay within the limit whatever it returns.
    if (song.data.size() > room) {
        return refuse(answer, regs, ErrFull);
    }
    current.dataBytes += song.data.size();
    // The number is taken per addition and not per file, so the same file added twice gives two
    // songs with different ids.
    song.id = nextSongId_++;
    song.hostPath = request.hostPath;
    current.songs.push_back(std::move(song));
    // The first song in an empty buffer becomes current but does not start playing. Later
    // additions go to the end and leave the current song where it was.
    if (current.current < 0) {
        current.current = 0;
    }
    // Must follow the changes above: renderBuffer gets no arguments and works from the player's
    // own state.
    renderBuffer();
    notifyBufferChanged(answer);
    answer.regs = succeed(regs);
    // `song` has been moved from by now, so the name is read from the stored entry.
    answer.result = "ok " + displayName(current.songs.back().name);
}

// Starts the buffer's current song from its beginning. AL goes into the journal but does not
// select a song; playAt does the selecting.
void PlayerCore::startPlay(const pc98::wire::Request& request, std::uint64_t nowMs,
                           Answer& answer) {
    answer.name += " " + std::to_string(request.regs.al());
    ExternalBuffer& current = buffer();
    if (current.songs.empty()) {
        refuse(answer, request.regs, ErrNotFound);
        return;
    }
    // With songs present, index 0 is a valid choice, so startSong and the notification below have
    // a current song to work with.
    if (current.current < 0) {
        current.current = 0;
    }
    state_ = PlayState::Playing;
    startSong(nowMs);
    notifySongChanged(answer);
    answer.regs = succeed(request.regs);
    answer.result = "ok";
}

// Makes the entry at ES:BX current. A stopped player stays stopped and merely has a new current
// song, which a later startPlay will use.
void PlayerCore::playAt(const pc98::wire::Request& request, std::uint64_t nowMs, Answer& answer) {
    const int index = entryNamed(request, answer);
    if (index < 0) {
        return;
    }
    buffer().current = index;
    // A playing or paused player moves to the new song at once. The pause time is set to the same
    // moment, because an older one would lie before the new song's start.
    if (state_ != PlayState::Stopped) {
        startSong(nowMs);
        pausedAtMs_ = nowMs;
    }
    notifySongChanged(answer);
    answer.regs = succeed(request.regs);
    answer.result = "ok";
}

// Removes the entry at ES:BX from the current buffer and moves `current` so that it stays a valid
// index, or -1 when no song is left.
void PlayerCore::deleteSong(const pc98::wire::Request& request, std::uint64_t, Answer& answer) {
    const int index = entryNamed(request, answer);
    if (index < 0) {
        return;
    }
    ExternalBuffer& current = buffer();
    // The size has to be taken off before the erase, while the index still names this song.
    current.dataBytes -= current.songs[static_cast<std::size_t>(index)].data.size();
    current.songs.erase(current.songs.begin() + index);
    // Songs behind the erased one move down by one. With current 2, deleting index 0 makes it 1,
    // so it still names the same song.
    if (current.current > index) {
        --current.current;
    }
    // Deleting the current song leaves the index on the song that followed it. If it was the last
    // there is none, so the index returns to the first: of three songs with current 2, deleting
    // index 2 leaves two songs and current 0.
    if (current.current >= static_cast<int>(current.songs.size())) {
        current.current = current.songs.empty() ? -1 : 0;
    }
    if (current.songs.empty()) {
        state_ = PlayState::Stopped;
    }
    renderBuffer();
    notifyBufferChanged(answer);
    answer.regs = succeed(request.regs);
    answer.result = "ok";
}

// AH says whether the buffer holds songs, not whether one is sounding. AL is the current song's
// number from 1, or 0 without one: three songs with the first current give AH 01h and AL 01h.
// DS:BX points to the status text, which serve renders again after each request.
void PlayerCore::getPlayState(const pc98::wire::Request&, std::uint64_t, Answer& answer) {
    const ExternalBuffer& current = buffer();
    Registers& out = answer.regs;
    out.setAh(current.songs.empty() ? 0 : 1);
    out.setAl(static_cast<std::uint8_t>(current.current + 1));
    out.ds = layout::Segment;
    out.bx = layout::StatusText;
    answer.result = "ah=" + hex2(out.ah()) + " al=" + hex2(out.al());
}

// The current song, the buffers and the registers, carry included, stay as they are, and no call
// is queued.
void PlayerCore::stopPlay(const pc98::wire::Request&, std::uint64_t, Answer& answer) {
    state_ = PlayState::Stopped;
    answer.result = "ok";
}

// CL is the current buffer's number from 1 and CH the number of buffers: the first of three gives
// CL 1 and CH 3.
void PlayerCore::getExternalBuffer(const pc98::wire::Request& request, std::uint64_t,
                                   Answer& answer) {
    answer.regs = succeed(request.regs);
    answer.regs.setCl(static_cast<std::uint8_t>(currentBuffer_ + 1));
    answer.regs.setCh(static_cast<std::uint8_t>(buffers_.size()));
    answer.result = "ok cl=" + std::to_string(currentBuffer_ + 1);
}

// Moves to the next (CH 1) or previous (CH 0) external buffer, without wrapping round at either
// end.
void PlayerCore::stepExternalBuffer(const pc98::wire::Request& request, std::uint64_t nowMs,
                                    Answer& answer) {
    const Registers& in = request.regs;
    if (in.ch() > 1) {
        // Any other CH is refused like an unknown subfunction. The name is replaced first because
        // serve has already filled in this row's name and refuseExternalBuffer appends to it.
        answer.name = "externalBuffer";
        return refuseExternalBuffer(request, nowMs, answer);
    }
    const bool next = in.ch() == 1;
    answer.name += next ? " next" : " prev";
    // Both ends are tested before the index moves. With three buffers, next is refused at index 2,
    // and prev at index 0, where the subtraction would leave the range.
    if ((next && currentBuffer_ + 1 >= buffers_.size()) || (!next && currentBuffer_ == 0)) {
        refuse(answer, in, ErrNoBuffer);
        return;
    }
    currentBuffer_ = next ? currentBuffer_ + 1 : currentBuffer_ - 1;
    // buffer() already means the new buffer here. An empty one has nothing to play, so the player
    // stops; a playing player goes on with the new buffer's own current song.
    if (buffer().songs.empty()) {
        state_ = PlayState::Stopped;
    } else if (state_ == PlayState::Playing) {
        startSong(nowMs);
    }
    renderBuffer();
    notifySongChanged(answer);
    answer.regs = succeed(in);
    answer.result = "ok " + std::to_string(currentBuffer_ + 1);
}

// Records AL and CH in the journal, since either of them can be the reason for the refusal.
void PlayerCore::refuseExternalBuffer(const pc98::wire::Request& request, std::uint64_t,
                                      Answer& answer) {
    answer.name += " al=" + hex2(request.regs.al()) + " ch=" + hex2(request.regs.ch());
    refuse(answer, request.regs, ErrBadRequest);
}

// Returns in CX the word last stored by setPlaybackSetting.
void PlayerCore::getPlaybackSetting(const pc98::wire::Request& request, std::uint64_t,
                                    Answer& answer) {
    answer.regs = succeed(request.regs);
    answer.regs.cx = setting_;
    answer.result = "ok cx=" + hex4(answer.regs.cx);
}

void PlayerCore::setPlaybackSetting(const pc98::wire::Request& request, std::uint64_t,
                                    Answer& answer) {
    answer.name += " " + hex4(request.regs.cx);
    // The word is stored without a range check and is not interpreted here, so any value can be
    // read back unchanged.
    setting_ = request.regs.cx;
    answer.regs = succeed(request.regs);
    answer.result = "ok";
}

void PlayerCore::refusePlaybackSetting(const pc98::wire::Request& request, std::uint64_t,
                                       Answer& answer) {
    answer.name += " al=" + hex2(request.regs.al());
    refuse(answer, request.regs, ErrBadRequest);
}

// Answers one request: finds its row, lets the handler fill in the answer, then hands back the
// registers, the journal line and the calls to make. The answer starts as a copy of the request's
// registers, so whatever a handler does not touch returns to the program unchanged.
pc98::Registers PlayerCore::serve(const pc98::wire::Request& request, std::uint64_t nowMs,
                                  std::string& journal, std::vector<Notification>& calls) {
    const Registers& in = request.regs;
    Answer answer{in, "", "", {}};
    const auto entry = std::find_if(std::begin(Requests), std::end(Requests), [&](const auto& e) {
        return e.function == in.ah() &&
               (e.subfunction == AnySubfunction || e.subfunction == in.al());
    });
    // A function outside the table is refused with carry set, and the journal names it by number,
    // for example "function 02h".
    if (entry == std::end(Requests)) {
        answer.name = "function " + hex2(in.ah()) + "h";
        refuse(answer, in, ErrBadRequest);
    } else {
        // Set before the handler runs, because handlers append their arguments to it.
        answer.name = std::string(entry->name);
        (this->*entry->run)(request, nowMs, answer);
    }
    // Runs after the handler, and after refusals too, so that the status reflects the state this
    // request left behind.
    renderStatus();
    journal = answer.name + " -> " + answer.result;
    // Replaces the caller's list; calls left in it from an earlier request are dropped.
    calls = std::move(answer.calls);
    return answer.regs;
}

// Writes the journal line and changes nothing in the player.
void PlayerCore::serveTimer(const pc98::Registers& regs, std::string& journal) {
    journal = "resetTimer ax=" + hex4(regs.ax) + " bx=" + hex4(regs.bx) + " cx=" + hex4(regs.cx);
}

} // namespace klang
