#pragma once
// SortedNames: the delete list and the exclude list of CDirDiff. Each name is held once, and the
// names are kept in byte-wise ascending order, whatever order they were added in: that order is
// the order of the delete names in a patch header and so the order of deletions when a patch is
// applied.
//
// Adding is O(log n) whatever the order (a list of 65,535 names loaded from a project file in
// reverse order costs no more than one loaded in order); the indexable view is rebuilt once after
// a run of additions, when it is next read.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace tlm {

class SortedNames {
 public:
  SortedNames() : m_names(Less{&m_comparisons}) {}
  SortedNames(const SortedNames&) = delete;
  SortedNames& operator=(const SortedNames&) = delete;

  // Adds `name` unless it is held already.
  void Add(const std::string& name) {
    if (m_names.insert(name).second) m_stale = true;
  }
  void Clear() {
    m_names.clear();
    m_view.clear();
    m_stale = false;
  }
  bool Contains(const std::string& name) const { return m_names.count(name) > 0; }
  size_t size() const { return m_names.size(); }
  // The names in ascending order.
  const std::vector<std::string>& Names() const {
    if (m_stale) {
      m_view.assign(m_names.begin(), m_names.end());
      m_stale = false;
    }
    return m_view;
  }
  // Name comparisons made so far (what an addition costs, for the tests).
  size_t Comparisons() const { return m_comparisons; }

 private:
  struct Less {
    size_t* count;
    bool operator()(const std::string& a, const std::string& b) const {
      ++*count;
      return a < b;
    }
  };
  size_t m_comparisons = 0;
  std::set<std::string, Less> m_names;
  mutable std::vector<std::string> m_view;
  mutable bool m_stale = false;
};

}  // namespace tlm
