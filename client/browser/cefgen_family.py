"""The wrapper family part of cefgen_wrap.py: interfaces ICef<Name> and the
wrapper classes TCef<Name>Ref, one operation per function member, with the
argument and result conversions of the binding (see CEFWrap.h)."""
import re

KEYWORDS = {'delete', 'new', 'default', 'this', 'class', 'template', 'operator',
            'private', 'public', 'protected'}
RECORD_WRAPS = {'cef_window_info_t': 'TCefWindowInfoWrap',
                'cef_browser_settings_t': 'TCefBrowserSettingsWrap',
                'cef_settings_t': 'TCefSettingsWrap',
                'cef_cookie_t': 'TCefCookieWrap'}


def camel(name):
    return ''.join(w[:1].upper() + w[1:] for w in name.split('_'))


class Gen:
    def __init__(self, structs):
        self.objects = {s.cname: s for s in structs}
        self.family = [s for s in structs if s.mark in ('wrap', 'intf')]
        self.intf = {s.cname for s in self.family}
        self.wrapped = {s.cname for s in self.family if s.mark == 'wrap'}

    # ---- names
    def iname(self, cname):
        return 'ICef' + self.objects[cname].camel if cname in self.intf else 'ICefBase'

    def unwrap(self, cname, expr):
        if cname in self.wrapped:
            return 'TCef%sRef::UnWrap(%s)' % (self.objects[cname].camel, expr)
        return 'CefUnWrapAny(%s ? &%s->base : nullptr)' % (expr, expr)

    def obj_of(self, t, stars):
        m = re.match(r'^(cef_\w+_t)' + re.escape(stars) + '$', t)
        if m and m.group(1) in self.objects:
            return m.group(1)
        return None

    # ---- one member: (declaration params, pre lines, call args, post lines)
    def params(self, params):
        decl, pre, args, post = [], [], [], []
        i = 0
        while i < len(params):
            t, n = params[i]
            if n in KEYWORDS:
                n = n + '_'
            nxt = params[i + 1] if i + 1 < len(params) else None
            if t == 'size_t' and nxt and nxt[0].endswith('* const*') and self.obj_of(nxt[0][:-len(' const*')], '*'):
                c = self.obj_of(nxt[0][:-len(' const*')], '*')
                a = nxt[1]
                decl.append('const std::vector<TCefPtr<%s>>& %s' % (self.iname(c), a))
                pre.append('std::vector<%s*> %s_;' % (c, a))
                pre.append('CefWrapArray(%s, %s_);' % (a, a))
                args += ['%s_.size()' % a, '%s_.empty() ? nullptr : %s_.data()' % (a, a)]
                i += 2
                continue
            rec = re.match(r'^(?:const )?(cef_\w+_t)(?: const)?\*$', nxt[0]) if nxt else None
            if t == 'size_t' and rec and rec.group(1) not in self.objects and 'const' in nxt[0]:
                # An array of engine records read by the engine.
                a = nxt[1]
                decl.append('const std::vector<%s>& %s' % (rec.group(1), a))
                args += ['%s.size()' % a, '%s.empty() ? nullptr : %s.data()' % (a, a)]
                i += 2
                continue
            if t == 'size_t*' and nxt and self.obj_of(nxt[0], '**'):
                c = self.obj_of(nxt[0], '**')
                a = nxt[1]
                decl.append('std::vector<TCefPtr<%s>>& %s' % (self.iname(c), a))
                pre.append('std::vector<%s*> %s_;' % (c, a))
                pre.append('CefWrapArray(%s, %s_);' % (a, a))
                pre.append('size_t %sCount_ = %s_.size();' % (a, a))
                args += ['&%sCount_' % a, '%s_.empty() ? nullptr : %s_.data()' % (a, a)]
                post.append('%s.resize(%sCount_);' % (a, a))
                post.append('for (size_t i = 0; i < %sCount_; ++i)' % a)
                post.append('  %s[i] = i < %s_.size() ? %s : nullptr;' % (a, a, self.unwrap(c, '%s_[i]' % a)))
                i += 2
                continue
            if t == 'size_t*' and nxt and nxt[0] == 'int64*':
                a = nxt[1]
                decl.append('std::vector<int64>& %s' % a)
                pre.append('size_t %sCount_ = %s.size();' % (a, a))
                args += ['&%sCount_' % a, '%s.empty() ? nullptr : %s.data()' % (a, a)]
                post.append('if (%sCount_ != %s.size()) %s.resize(%sCount_);' % (a, a, a, a))
                i += 2
                continue
            i += 1
            base = t.replace('const ', '').rstrip('*').strip()
            if t == 'bool':
                decl.append('bool %s' % n)
                args.append('%s ? 1 : 0' % n)
            elif t == 'bool*':
                decl.append('bool& %s' % n)
                pre.append('int %s_ = %s ? 1 : 0;' % (n, n))
                args.append('&%s_' % n)
                post.append('%s = %s_ != 0;' % (n, n))
            elif t == 'const cef_string_t*':
                decl.append('const std::wstring& %s' % n)
                pre.append('TCefStringWrap %s_(%s);' % (n, n))
                args.append('%s_.Target()' % n)
            elif t == 'cef_string_t*':
                decl.append('std::wstring& %s' % n)
                pre.append('TCefStringWrap %s_(%s);' % (n, n))
                args.append('%s_.Target()' % n)
                post.append('%s = %s_.ToString();' % (n, n))
            elif t == 'cef_string_list_t':
                decl.append('TCefStringListWrap* %s' % n)
                args.append('%s ? %s->Handle() : nullptr' % (n, n))
            elif t == 'cef_string_multimap_t':
                decl.append('TCefStringMultimapWrap* %s' % n)
                args.append('%s ? %s->Handle() : nullptr' % (n, n))
            elif t.endswith('*') and not t.endswith('**') and base in RECORD_WRAPS:
                decl.append('%s* %s' % (RECORD_WRAPS[base], n))
                args.append('%s ? %s->Record() : nullptr' % (n, n))
            elif self.obj_of(t, '*'):
                c = self.obj_of(t, '*')
                decl.append('const TCefPtr<%s>& %s' % (self.iname(c), n))
                args.append('CefWrapArg<%s>(%s)' % (c, n))
            elif self.obj_of(t, '**'):
                c = self.obj_of(t, '**')
                decl.append('TCefPtr<%s>& %s' % (self.iname(c), n))
                pre.append('%s* %s_ = CefWrapArg<%s>(%s);' % (c, n, c, n))
                args.append('&%s_' % n)
                post.append('%s = %s;' % (n, self.unwrap(c, '%s_' % n)))
            else:
                decl.append('%s %s' % (t, n))
                args.append(n)
        return decl, pre, args, post

    def result(self, ret):
        """(program type, conversion format of the C result r_)"""
        if ret == 'void':
            return 'void', None
        if ret == 'bool':
            return 'bool', '%s != 0'
        if ret == 'cef_string_userfree_t':
            return 'std::wstring', 'CefUserFreeToString(%s)'
        c = self.obj_of(ret, '*')
        if c:
            return 'TCefPtr<%s>' % self.iname(c), self.unwrap(c, '%s')
        return ret, '%s'

    # ---- output
    def interface(self, s):
        base = 'ICefBaseScoped' if s.base == 'scoped' else 'ICefBase'
        out = ['// The engine structure %s.' % s.cname,
               'class ICef%s : public virtual %s {' % (s.camel, base), ' public:']
        for m in s.members:
            rt, _ = self.result(m.ret)
            decl, _, _, _ = self.params(m.params)
            out.append('  virtual %s %s(%s) = 0;' % (rt, camel(m.name), ', '.join(decl)))
        out.append('};\n')
        return out

    def ref_class(self, s):
        base = 'TCefBaseScopedRef' if s.base == 'scoped' else 'TCefBaseRef'
        out = ['class TCef%sRef : public %s, public ICef%s {' % (s.camel, base, s.camel),
               ' public:',
               '  explicit TCef%sRef(%s* data) : %s(&data->base) {}' % (s.camel, s.cname, base),
               '  // Null for null; otherwise a new wrapper that takes over one engine reference.',
               '  static TCefPtr<ICef%s> UnWrap(%s* data);' % (s.camel, s.cname),
               '  %s* Data() const { return reinterpret_cast<%s*>(BaseData()); }' % (s.cname, s.cname)]
        for name, export in s.creators:
            e = self.exports[export]
            rt, _ = self.result(e.ret)
            decl, _, _, _ = self.params(e.params)
            out.append('  // %s; null when the engine answers null.' % export)
            out.append('  static %s %s(%s);' % (rt, name, ', '.join(decl)))
        for m in s.members:
            rt, _ = self.result(m.ret)
            decl, _, _, _ = self.params(m.params)
            out.append('  %s %s(%s) override;' % (rt, camel(m.name), ', '.join(decl)))
        out.append('};\n')
        return out

    def body(self, head, call, rt, conv, pre, post, self_line=None):
        out = [head]
        if self_line:
            out.append(self_line)
        out += ['  ' + p for p in pre]
        if conv is None:
            out.append('  %s;' % call)
            out += ['  ' + p for p in post]
        elif not post:
            out.append('  return %s;' % (conv % call))
        elif rt == 'std::wstring':
            out.append('  std::wstring r_ = %s;' % (conv % call))
            out += ['  ' + p for p in post]
            out.append('  return r_;')
        else:
            out.append('  const auto r_ = %s;' % call)
            out += ['  ' + p for p in post]
            out.append('  return %s;' % (conv % 'r_'))
        out.append('}\n')
        return out

    def ref_bodies(self, s):
        cls = 'TCef%sRef' % s.camel
        out = ['TCefPtr<ICef%s> %s::UnWrap(%s* data) {' % (s.camel, cls, s.cname),
               '  if (!data) return nullptr;',
               '  return TCefPtr<ICef%s>(new %s(data));' % (s.camel, cls), '}\n']
        for name, export in s.creators:
            e = self.exports[export]
            rt, conv = self.result(e.ret)
            decl, pre, args, post = self.params(e.params)
            head = '%s %s::%s(%s) {' % (rt, cls, name, ', '.join(decl))
            out += self.body(head, '%s(%s)' % (export, ', '.join(args)), rt, conv, pre, post)
        for m in s.members:
            rt, conv = self.result(m.ret)
            decl, pre, args, post = self.params(m.params)
            head = '%s %s::%s(%s) {' % (rt, cls, camel(m.name), ', '.join(decl))
            call = 'self_->%s(%s)' % (m.name, ', '.join(['self_'] + args))
            out += self.body(head, call, rt, conv, pre, post, '  %s* const self_ = Data();' % s.cname)
        return out


def generate(structs, exports, header):
    g = Gen(structs)
    g.exports = {e.name: e for e in exports}
    h = [header, '// Included at the end of CEFWrap.h: the interfaces and wrapper classes',
         '// of the engine objects, one operation per function member.', '#pragma once\n',
         '#include <string>', '#include <vector>\n']
    for s in g.family:
        h.append('class ICef%s;' % s.camel)
    h.append('')
    for s in g.family:
        h += g.interface(s)
    for s in g.family:
        if s.mark == 'wrap':
            h += g.ref_class(s)
    h.append('// Number of wrapper classes and of their operations (for tests).')
    h.append('constexpr int CefWrapperClassCount = %d;' % len(g.wrapped))
    h.append('constexpr int CefWrapperOperationCount = %d;' % sum(
        len(s.members) for s in g.family if s.mark == 'wrap'))
    cpp = [header, '#include "client/browser/CEFWrap.h"\n']
    for s in g.family:
        if s.mark == 'wrap':
            cpp += g.ref_bodies(s)
    return '\n'.join(h) + '\n', '\n'.join(cpp) + '\n'
