#ifndef UI_MNGR_UI_CONNECT_MNGR_H
#define UI_MNGR_UI_CONNECT_MNGR_H

// The registry of instrument bundles: creates them, binds each to at most
// one VISA resource (and each resource to at most one bundle), destroys
// them, and saves the configuration of all of them to one file.
// Called on the GUI thread; its map and list sit behind one lock anyway,
// so a status query from another thread cannot see them half-changed.

#include <pugixml.hpp>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class mngr_t;

class ui_connect_mngr_t {
public:
    static ui_connect_mngr_t& instance();

    ui_connect_mngr_t();
    // Destroys every bundle still held.
    ~ui_connect_mngr_t();
    ui_connect_mngr_t(const ui_connect_mngr_t&) = delete;
    ui_connect_mngr_t& operator=(const ui_connect_mngr_t&) = delete;

    // A new unbound bundle for the model; `cfg` is one instrument's element
    // of a recalled file, whose settings the bundle loads.
    mngr_t* create_mngr(const std::string& model, pugi::xml_node cfg = pugi::xml_node());
    bool is_bound(const std::string& res) const;
    // False (with a line on standard output) when the resource is bound
    // already or the bundle is not an unbound one of ours.
    bool bind(const std::string& res, mngr_t* mngr);
    // The bundle moves back to the unbound ones; null when not bound.
    mngr_t* unbind(const std::string& res);
    // Destroys the bundle, unbound or bound (under `res` or any resource).
    // A bundle we do not hold is left alone.
    void destroy_mngr(mngr_t* mngr, const std::string& res);
    // Takes the bundle out of the registry without destroying it (so that
    // it can be destroyed on another thread); null when not held.
    std::unique_ptr<mngr_t> release_mngr(mngr_t* mngr, const std::string& res);
    // Writes a new configuration file with every bundle except the
    // "commander" and "bootloader" ones: unbound ones in creation order, then
    // bound ones in resource order.  False when the file cannot be written.
    bool save_all(const std::string& path);

    // Resource the bundle is bound to, empty when none.
    std::string resource_of(const mngr_t* mngr) const;
    std::size_t created_count() const;
    std::size_t bound_count() const;

private:
    using created_t = std::list<std::pair<std::string, std::unique_ptr<mngr_t>>>;

    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<mngr_t>> m_bound;
    created_t m_created;
};

#endif
