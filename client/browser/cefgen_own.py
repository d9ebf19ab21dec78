"""The skeleton part of cefgen_wrap.py: the classes TCef<Name>Own that the
engine calls (structures marked "own" in the member table). Each skeleton
fills its structure with one routine per callback; a routine converts the C
arguments into the interface's program values, calls the abstract operation
and converts the results back (see CEFWrapOwn.h for the rules).

Also writes, for the tests, a probe per skeleton (every operation records
its name) and a driver that calls every callback of a structure through its
function pointer with empty arguments and valid out-arguments."""
import re

from cefgen_family import Gen, KEYWORDS, RECORD_WRAPS, camel

# Out-arguments that an operation needs: a null pointer for one of these is
# logged with the skeleton's unassigned text and the operation is skipped.
REQUIRED_SCALARS = ('bool*', 'int*', 'int64*')
REQUIRED_RECORDS = ('cef_rect_t', 'cef_size_t', 'cef_screen_info_t', 'cef_key_event_t',
                    'cef_popup_features_t', 'cef_cursor_info_t', 'cef_range_t')
UNASSIGNED_COUNT = 27


def required(t):
    if t in REQUIRED_SCALARS:
        return True
    m = re.match(r'^(?:const )?(cef_\w+_t)\*$', t)
    return bool(m and m.group(1) in REQUIRED_RECORDS)


def pname(n):
    return n + '_' if n in KEYWORDS else n


class OwnGen:
    def __init__(self, structs):
        self.g = Gen(structs)
        self.own = [s for s in structs if s.mark_own]
        self.texts = []

    def unassigned(self, s, m, n):
        return 'Unassigned Cef%s%s a%s' % (s.camel, camel(m.name), camel(n)[:1].upper() + camel(n)[1:])

    # ---- one callback: (C params, pre lines, checks, call args, post lines)
    def convert(self, s, m):
        g = self.g
        cparams, pre, checks, args, post, late = [], [], [], [], [], []
        params = m.params
        i = 0
        while i < len(params):
            t, n = params[i]
            n = pname(n)
            nxt = params[i + 1] if i + 1 < len(params) else None
            if t == 'size_t' and nxt and nxt[0].endswith('* const*'):
                c = g.obj_of(nxt[0][:-len(' const*')], '*')
                a = pname(nxt[1])
                cparams += ['size_t %s' % n, '%s %s' % (nxt[0], a)]
                pre.append('std::vector<TCefPtr<%s>> %s_v;' % (g.iname(c), a))
                pre.append('for (size_t i = 0; %s && i < %s; ++i) %s_v.push_back(%s);'
                           % (a, n, a, g.unwrap(c, '%s[i]' % a)))
                args.append('%s_v' % a)
                i += 2
                continue
            rec = re.match(r'^(?:const )?(cef_\w+_t)(?: const)?\*$', nxt[0]) if nxt else None
            if t == 'size_t' and rec and rec.group(1) not in g.objects and 'const' in nxt[0]:
                a = pname(nxt[1])
                r = rec.group(1)
                cparams += ['size_t %s' % n, '%s %s' % (nxt[0], a)]
                pre.append('const std::vector<%s> %s_v = %s ? std::vector<%s>(%s, %s + %s) '
                           ': std::vector<%s>();' % (r, a, a, r, a, a, n, r))
                args.append('%s_v' % a)
                i += 2
                continue
            if t.startswith('size_t*'):
                raise SystemExit('skeleton %s.%s: out-array arguments are not supported'
                                 % (s.cname, m.name))
            i += 1
            ct = {'bool': 'int', 'bool*': 'int*'}.get(t, t)
            cparams.append('%s %s' % (ct, n))
            base = t.replace('const ', '').rstrip('*').strip()
            if required(t):
                text = self.unassigned(s, m, params[i - 1][1])
                self.texts.append(text)
                checks.append('if (!%s) {' % n)
                checks.append('  CefLog(L"%s");' % text)
                checks.append('  return%s;' % ('' if m.ret == 'void' else ' {}'))
                checks.append('}')
            if t == 'bool':
                args.append('%s != 0' % n)
            elif t == 'bool*':
                pre.append('bool %s_v = %s && *%s != 0;' % (n, n, n))
                args.append('%s_v' % n)
                post.append('*%s = %s_v ? 1 : 0;' % (n, n))
            elif t == 'const cef_string_t*':
                pre.append('const std::wstring %s_v = CefString(%s);' % (n, n))
                args.append('%s_v' % n)
            elif t == 'cef_string_t*':
                pre.append('std::wstring %s_v = CefString(%s);' % (n, n))
                args.append('%s_v' % n)
                post.append('if (%s) TCefStringWrap(%s).Assign(%s_v);' % (n, n, n))
            elif t == 'cef_string_list_t':
                pre.append('TCefStringListWrap %s_v(%s);' % (n, n))
                args.append('%s ? &%s_v : nullptr' % (n, n))
            elif t.endswith('*') and not t.endswith('**') and base in RECORD_WRAPS:
                w = RECORD_WRAPS[base]
                pre.append('std::optional<%s> %s_v;' % (w, n))
                pre.append('if (%s) %s_v.emplace(const_cast<%s*>(%s));' % (n, n, base, n))
                args.append('%s_v ? &*%s_v : nullptr' % (n, n))
            elif g.obj_of(t, '*'):
                c = g.obj_of(t, '*')
                pre.append('const TCefPtr<%s> %s_v = %s;' % (g.iname(c), n, g.unwrap(c, n)))
                args.append('%s_v' % n)
            elif g.obj_of(t, '**'):
                c = g.obj_of(t, '**')
                # Taken over after the checks; the engine's pointer is cleared
                # until the result is written back (an exception leaves null).
                late.append('TCefPtr<%s> %s_v = %s ? %s : nullptr;'
                            % (g.iname(c), n, n, g.unwrap(c, '*%s' % n)))
                late.append('if (%s) *%s = nullptr;' % (n, n))
                args.append('%s_v' % n)
                post.append('if (%s) *%s = CefWrapArg<%s>(%s_v);' % (n, n, c, n))
            elif t == 'cef_string_multimap_t' or t == 'cef_string_userfree_t':
                raise SystemExit('skeleton %s.%s: %s arguments are not supported'
                                 % (s.cname, m.name, t))
            else:
                args.append(n)
        return cparams, pre, checks + late, args, post

    def result(self, m):
        g = self.g
        if m.ret == 'void':
            return 'void', None
        if m.ret == 'bool':
            return 'int', 'CefBool(%s)'
        c = g.obj_of(m.ret, '*')
        if c:
            return '%s*' % c, 'CefWrapArg<%s>(%s)' % (c, '%s')
        if m.ret == 'cef_string_userfree_t':
            raise SystemExit('skeleton %s: string results are not supported' % m.name)
        return m.ret, '%s'

    # ---- output
    def klass(self, s):
        cls = 'TCef%sOwn' % s.camel
        return ['// Skeleton of %s (%d callbacks): the engine calls the program.' % (
                    s.cname, len(s.members)),
                'class %s : public TCefBaseOwn, public ICef%s {' % (cls, s.camel),
                ' public:',
                '  %s();' % cls,
                '  %s* Data() const { return reinterpret_cast<%s*>(TCefBaseOwn::Data()); }'
                % (s.cname, s.cname),
                '  static constexpr int CallbackCount = %d;' % len(s.members),
                '};\n']

    def bodies(self, s):
        cls = 'TCef%sOwn' % s.camel
        out, fill = [], []
        for m in s.members:
            rt, conv = self.result(m)
            cparams, pre, checks, args, post = self.convert(s, m)
            fn = '%s_%s' % (s.short, m.name)
            fill.append('  d->%s = &%s;' % (m.name, fn))
            op = '%s.%s' % (cls, camel(m.name))
            out.append('%s CEF_CALLBACK %s(%s) {' % (rt, fn, ', '.join(
                ['%s* self' % s.cname] + cparams)))
            out.append('  try {')
            out.append('    %s* const o = Recover<%s>(self, L"%s");' % (cls, cls, op))
            out.append('    if (!o) return%s;' % ('' if rt == 'void' else ' {}'))
            out += ['    ' + p for p in pre]
            out += ['    ' + c for c in checks]
            call = 'o->%s(%s)' % (camel(m.name), ', '.join(args))
            if conv is None:
                out.append('    %s;' % call)
                out += ['    ' + p for p in post]
            else:
                out.append('    const auto r_ = %s;' % call)
                out += ['    ' + p for p in post]
                out.append('    return %s;' % (conv % 'r_'))
            out.append('  } catch (...) {')
            out.append('    CefLogCallbackException(L"%s");' % op)
            out.append('  }')
            if rt != 'void':
                out.append('  return {};')
            out.append('}\n')
        out.append('}  // namespace\n')
        out.append('%s::%s() : TCefBaseOwn(sizeof(%s)) {' % (cls, cls, s.cname))
        out.append('  %s* const d = Data();' % s.cname)
        out += fill
        out.append('}\n')
        return ['namespace {\n'] + out

    # ---- test probe: every operation records "<Class>.<Operation>"
    def probe(self, s):
        g = self.g
        cls = 'TCef%sOwn' % s.camel
        out = ['class %sProbe : public %s {' % (cls, cls), ' public:',
               '  explicit %sProbe(std::vector<std::string>& calls) : FCalls(calls) {}' % cls]
        for m in s.members:
            rt, _ = g.result(m.ret)
            decl, _, _, _ = g.params(m.params)
            out.append('  %s %s(%s) override {' % (rt, camel(m.name), ', '.join(decl)))
            out.append('    FCalls.push_back("%s.%s");' % (cls, camel(m.name)))
            out.append('    return%s;' % ('' if rt == 'void' else ' {}'))
            out.append('  }')
        out += [' private:', '  std::vector<std::string>& FCalls;', '};\n']
        # The driver: every callback with empty arguments and valid out-arguments.
        out.append('inline void Drive%s(%s* d) {' % (s.camel, s.cname))
        for m in s.members:
            args = ['d']
            for t, n in m.params:
                ct = {'bool': 'int', 'bool*': 'int*'}.get(t, t)
                if required(t) and not t.startswith('const'):
                    args.append('[]() { static %s v{}; return &v; }()' % ct[:-1])
                elif required(t):
                    args.append('[]() { static %s v{}; return &v; }()' % ct[len('const '):-1])
                elif ct.endswith('**'):
                    args.append('[]() { static %s v{}; return &v; }()' % ct[:-1])
                else:
                    args.append('%s{}' % ct if not ct.endswith('*') else 'nullptr')
            out.append('  d->%s(%s);' % (m.name, ', '.join(args)))
        out.append('}\n')
        return out


def generate(structs, header):
    og = OwnGen(structs)
    h = [header, '// Included at the end of CEFWrap.h: the skeletons TCef<Name>Own, whose',
         '// structures the engine calls (see the rules in CEFWrap.h).', '#pragma once\n']
    for s in og.own:
        h += og.klass(s)
    cpp = [header, '#include "client/browser/CEFWrap.h"\n', '#include <optional>',
           '#include <string>', '#include <vector>\n',
           'namespace {\n',
           '// The object of a structure, checked to be a T; logs and answers null otherwise.',
           'template <class T>',
           'T* Recover(const void* self, const wchar_t* operation) {',
           '  T* const o = TCefBaseOwn::FromDataAs<T>(self);',
           '  if (!o) CefLog(std::wstring(L"No program object behind ") + operation);',
           '  return o;', '}\n',
           '}  // namespace\n']
    for s in og.own:
        cpp += og.bodies(s)
    if len(og.texts) != UNASSIGNED_COUNT:
        raise SystemExit('skeletons: %d unassigned texts, expected %d'
                         % (len(og.texts), UNASSIGNED_COUNT))
    h.append('// The texts logged for a required out-argument that came as a null pointer,')
    h.append('// in skeleton and callback order.')
    h.append('constexpr const wchar_t* CefUnassignedTexts[%d] = {' % len(og.texts))
    h += ['    L"%s",' % t for t in og.texts]
    h.append('};')
    h.append('constexpr int CefSkeletonCount = %d;' % len(og.own))
    h.append('constexpr int CefSkeletonCallbackCount = %d;' % sum(len(s.members) for s in og.own))
    probe = [header, '// Test probes of the skeletons and drivers of their structures.',
             '#pragma once\n', '#include <string>', '#include <vector>\n',
             '#include "client/browser/CEFWrap.h"\n',
             '// The probes take every argument and use none of them.',
             '#pragma GCC diagnostic ignored "-Wunused-parameter"\n', 'namespace cefprobe {\n']
    for s in og.own:
        probe += og.probe(s)
    probe.append('}  // namespace cefprobe')
    return '\n'.join(h) + '\n', '\n'.join(cpp) + '\n', '\n'.join(probe) + '\n'
