// Identification replies are outside input: splitting "*IDN?" into its
// fields and reducing a model to its catalogue name must take any bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cfg/cfg_remote.h"
#include "plib/plib.h"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Uppercases ASCII letters only, independent of the locale.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Case-insensitive search for either family tag anywhere in the text.
bool names_family(const std::string& s)
{
    std::string u = upper(s);
    return u.find("KVR") != std::string::npos || u.find("XQV") != std::string::npos;
}

// Empty fields are accepted; a filled field must be a comma-free substring of the reply, since
// commas separate the fields.
void check_field(const std::string& reply, const std::string& field)
{
    if (field.empty())
        return;
    check(field.find(',') == std::string::npos, "field holds no comma");
    check(reply.find(field) != std::string::npos, "field comes from the reply");
}

void check_strip(const std::string& model)
{
    std::string s = cfg_remote_t::strip_family_prefix(model);
    // Text of fewer than four characters strips to nothing; longer text loses exactly three
    // leading characters, so "ABCD12" becomes "D12".
    if (model.size() < 4) {
        check(s.empty(), "short model strips to nothing");
        return;
    }
    check(s == model.substr(3), "prefix of three stripped");
    const auto& cat = plib_product_catalogue_t::instance();
    bool known = cat.contains(s);
    plib_kvr_model_t id = cat.id_of(s);
    // contains() and series_of() must agree, and a known name must map to an id whose name is that
    // same name.
    check(known == (cat.series_of(s) != PLIB_KVR_SERIES_NONE), "catalogue agrees on series");
    if (known)
        check(cat.name_of(id) == s, "catalogue name round trip");

    // The check the connect step makes against the binding's model.
    cfg_remote_t remote(nullptr, nullptr);
    if (!s.empty()) {
        // The stripped name must match the model it came from, and appending "X" to it must break
        // the match.
        remote.set_model(s);
        check(remote.model_matches(model), "model matches itself");
        remote.set_model(s + "X");
        check(!remote.model_matches(model), "longer model does not match");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);

    cfg_device_info_t info;
    cfg_remote_t::parse_idn_reply(reply, info);
    check_field(reply, info.manufacturer);
    check_field(reply, info.model);
    check_field(reply, info.serial_number);
    check_field(reply, info.version);
    // A model must name the family in at most 10 characters; a serial number must name it in more
    // than 10.
    if (!info.model.empty())
        check(names_family(info.model) && info.model.size() <= 10, "model names the family");
    if (!info.serial_number.empty())
        check(names_family(info.serial_number) && info.serial_number.size() > 10,
              "serial number names the family");
    check_strip(info.model);
    // The whole reply, arbitrary bytes, goes through the same stripping checks.
    check_strip(reply);

    // A caller may hand in fields already filled; parsing again keeps
    // what it had or takes fields of the same reply.
    cfg_device_info_t again = info;
    // Parsing into already filled fields must leave the model and serial unchanged.
    cfg_remote_t::parse_idn_reply(reply, again);
    check(again.model == info.model, "second parse keeps the model");
    check(again.serial_number == info.serial_number, "second parse keeps the serial");
    check_field(reply, again.manufacturer);
    check_field(reply, again.version);
    return 0;
}
