/*
 * Keeps every bundle owned in one of two containers under one mutex: a list of unbound bundles in
 * creation order, and a map from resource name to bound bundle. bind and unbind move the
 * unique_ptr between them, release_mngr takes it out of either, and save_all walks both to build
 * one XML document. Bundles are constructed and destroyed outside the lock, since both can be
 * slow.
 */
#include "ui/mngr/ui_connect_mngr.h"

#include "cfg/cfg_device.h"
#include "cfg/cfg_file_format.h"
#include "nsp_src/lib/lib_timer/lib_timer.h"
#include "nsp_src/lib/nsp_assert.h"
#include "ui/mngr/mngr.h"

#include <iostream>
#include <vector>

namespace {

// Models whose bundles save_all leaves out of the file.
bool saved_model(const std::string& model) { return model != "commander" && model != "bootloader"; }

} // namespace

ui_connect_mngr_t& ui_connect_mngr_t::instance()
{
    static ui_connect_mngr_t mngr;
    return mngr;
}

// Touching the timer singleton here finishes its construction before this one's. By the language's
// rule for function-local statics, the timer is therefore destroyed after the registry.
ui_connect_mngr_t::ui_connect_mngr_t()
{
    // Bundles remove their timer tasks when the registry goes at exit.
    lib_timer_t::instance();
}

ui_connect_mngr_t::~ui_connect_mngr_t()
{
    // Both containers are emptied under the lock and destroyed after it is released, because
    // destroying a bundle joins its threads.
    std::map<std::string, std::unique_ptr<mngr_t>> bound;
    created_t created;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bound.swap(m_bound);
        created.swap(m_created);
    }
    // Reverse creation order as far as it is known: unbound ones last made first.
    while (!created.empty())
        created.pop_back();
    bound.clear();
}

mngr_t* ui_connect_mngr_t::create_mngr(const std::string& model, pugi::xml_node cfg)
{
    NSP_ASSERT(!model.empty());
    // The bundle, which may load a recalled configuration, is built before the lock is taken; only
    // the list append is locked.
    std::unique_ptr<mngr_t> m(new mngr_t(model, cfg));
    mngr_t* raw = m.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_created.emplace_back(model, std::move(m));
    return raw;
}

bool ui_connect_mngr_t::is_bound(const std::string& res) const
{
    NSP_ASSERT(!res.empty());
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bound.count(res) != 0;
}

bool ui_connect_mngr_t::bind(const std::string& res, mngr_t* mngr)
{
    NSP_ASSERT(!res.empty() && mngr);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bound.count(res) != 0) {
        std::cout << res << " already bound other mngr!\n";
        return false;
    }
    // Only unbound bundles qualify, so one already bound cannot be bound a second time under
    // another name.
    for (auto it = m_created.begin(); it != m_created.end(); ++it) {
        if (it->second.get() != mngr)
            continue;
        mngr->m_bound = true;
        m_bound.emplace(res, std::move(it->second));
        m_created.erase(it);
        return true;
    }
    std::cout << res << " mngr is not created by create_mngr function!\n";
    return false;
}

mngr_t* ui_connect_mngr_t::unbind(const std::string& res)
{
    NSP_ASSERT(!res.empty());
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_bound.find(res);
    if (it == m_bound.end())
        return nullptr;
    mngr_t* raw = it->second.get();
    raw->m_bound = false;
    // The bundle is appended at the end of the unbound list, so save_all writes it after every
    // bundle that stayed unbound.
    m_created.emplace_back(raw->model(), std::move(it->second));
    m_bound.erase(it);
    return raw;
}

void ui_connect_mngr_t::destroy_mngr(mngr_t* mngr, const std::string& res)
{
    // Destroyed outside the lock: it joins the bundle's threads.
    release_mngr(mngr, res).reset();
}

std::unique_ptr<mngr_t> ui_connect_mngr_t::release_mngr(mngr_t* mngr, const std::string& res)
{
    NSP_ASSERT(mngr);
    std::unique_ptr<mngr_t> doomed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unbound bundles are searched first. A bound one is looked up under res, then across
        // every resource when res is empty or names another bundle.
        for (auto it = m_created.begin(); it != m_created.end(); ++it) {
            if (it->second.get() == mngr) {
                doomed = std::move(it->second);
                m_created.erase(it);
                break;
            }
        }
        if (!doomed) {
            // Only the bundle that was asked for: a stale resource name must
            // not take another tab's bundle down.
            auto it = res.empty() ? m_bound.end() : m_bound.find(res);
            if (it == m_bound.end() || it->second.get() != mngr) {
                for (it = m_bound.begin(); it != m_bound.end(); ++it)
                    if (it->second.get() == mngr)
                        break;
            }
            // A bundle in neither container leaves doomed null and the registry unchanged.
            if (it != m_bound.end()) {
                doomed = std::move(it->second);
                m_bound.erase(it);
            }
        }
    }
    return doomed;
}

bool ui_connect_mngr_t::save_all(const std::string& path)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("root");
    root.append_child("SoftwareVersion").text().set(cfg_file_software_version);
    {
        // The whole file is built in memory and written once, so a failure
        // part-way leaves the previous file intact.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unbound bundles follow list order; bound ones follow the map's key order, that is,
        // resource names sorted as strings.
        for (const auto& [model, m] : m_created)
            if (saved_model(model))
                m->device()->append_to(root);
        for (const auto& [res, m] : m_bound)
            if (saved_model(m->model()))
                m->device()->append_to(root);
    }
    // The file is written after the lock is released, once the document is complete.
    return cfg_file_save_document(doc, path);
}

std::string ui_connect_mngr_t::resource_of(const mngr_t* mngr) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A linear scan over the bound map; an unbound or unknown bundle gives an empty string.
    for (const auto& [res, m] : m_bound)
        if (m.get() == mngr)
            return res;
    return {};
}

std::size_t ui_connect_mngr_t::created_count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_created.size();
}

std::size_t ui_connect_mngr_t::bound_count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bound.size();
}
