"""The stand-in part of cefgen.py.

LibCefFill.h/.cpp: for every structure of the member table,
FillMissingMembers(s) gives each function member that is still null a stub
with the member's own C signature that answers what the engine answers for
"nothing": no result, 0, false, null, an empty (null) user-free string or a
zero-filled record. A stub keeps the engine's ownership rule: the callee
releases the reference-counted objects it is handed (single arguments and
the elements of argument arrays), and an out-array gets the count 0.

CEFAPIMemberCheck.h (tests): NullMembers(s) names every null function
member of a structure, its header's included, as "<structure>.<member>".
"""
import re


def c_type(t):
    return {'bool': 'int', 'bool*': 'int*'}.get(t, t)


class FillGen:
    def __init__(self, structs):
        self.structs = structs
        self.counted = {s.cname for s in structs if s.base == 'ref'}

    def counted_arg(self, t):
        m = re.match(r'^(cef_\w+_t)\*$', t)
        return bool(m and m.group(1) in self.counted)

    def stub(self, s, m):
        """(name, definition) of the stub of member m."""
        name = 'Nothing_%s_%s' % (s.short, m.name)
        params, body = ['%s*' % s.cname], []
        ps = m.params
        i = 0
        while i < len(ps):
            t, _ = ps[i]
            nxt = ps[i + 1][0] if i + 1 < len(ps) else ''
            arg = 'a%d' % i
            if t == 'size_t' and nxt.endswith('* const*') and self.counted_arg(nxt[:-len(' const*')]):
                items = 'a%d' % (i + 1)
                params += ['size_t %s' % arg, '%s %s' % (nxt, items)]
                body.append('for (size_t i = 0; %s && i < %s; ++i) Release(%s[i]);' % (items, arg, items))
                i += 2
                continue
            if self.counted_arg(t):
                params.append('%s %s' % (t, arg))
                body.append('Release(%s);' % arg)
            elif t == 'size_t*' and ps[i][1].endswith('Count'):
                params.append('size_t* %s' % arg)
                body.append('if (%s) *%s = 0;' % (arg, arg))
            else:
                params.append(c_type(t))
            i += 1
        if m.ret != 'void':
            body.append('return {};')
        text = '%s CEF_CALLBACK %s(%s) {%s}' % (
            c_type(m.ret), name, ', '.join(params), ''.join(' ' + b for b in body) + (' ' if body else ''))
        return name, text

    def fill(self):
        h = ['#pragma once\n', '#include "platform/cefapi/CEFAPIStructs.h"\n',
             'namespace standin {\n',
             '// Gives every function member of s that is null the engine\'s "nothing"',
             '// answer (members already set are kept). Any thread.']
        cpp = ['#include "platform/cefapi/LibCefFill.h"\n', 'namespace standin {', 'namespace {\n',
               'template <class T>',
               'void Release(T* p) {',
               '  if (p && p->base.release) p->base.release(&p->base);',
               '}\n']
        bodies = []
        for s in self.structs:
            h.append('void FillMissingMembers(%s& s);' % s.cname)
            fills = []
            for m in s.members:
                name, text = self.stub(s, m)
                cpp.append(text)
                fills.append('  if (!s.%s) s.%s = &%s;' % (m.name, m.name, name))
            arg = '%s& s' % s.cname if s.members else '%s&' % s.cname  # none: nothing to fill
            bodies += ['void FillMissingMembers(%s) {' % arg] + fills + ['}\n']
        cpp.append('\n}  // namespace\n')
        cpp += bodies
        cpp.append('}  // namespace standin')
        h.append('\n}  // namespace standin')
        return '\n'.join(h) + '\n', '\n'.join(cpp) + '\n'

    def check(self):
        out = ['// The null function members of the engine structures, for tests.',
               '#pragma once\n', '#include <string>', '#include <vector>\n',
               '#include "platform/cefapi/CEFAPIStructs.h"\n', 'namespace cefmembers {\n']
        for s in self.structs:
            head = (('add_ref', 'release', 'has_one_ref', 'has_at_least_one_ref')
                    if s.base == 'ref' else ('del',))
            names = ['base.' + n for n in head] + [m.name for m in s.members]
            out.append('inline const char* NameOf(const %s&) { return "%s"; }' % (s.cname, s.cname))
            out.append('inline std::vector<std::string> NullMembers(const %s& s) {' % s.cname)
            out.append('  std::vector<std::string> out;')
            for n in names:
                out.append('  if (!s.%s) out.push_back("%s.%s");' % (n, s.cname, n))
            out.append('  return out;')
            out.append('}\n')
        out.append('}  // namespace cefmembers')
        return '\n'.join(out) + '\n'


def generate(structs, header):
    g = FillGen(structs)
    h, cpp = g.fill()
    return header + h, header + cpp, header + g.check()
